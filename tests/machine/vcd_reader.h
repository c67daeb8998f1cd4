// Reads a value change dump back for tests: every change of every signal,
// by "scope.name", in file order.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace machine::testing {

struct VcdChange {
  std::int64_t time;
  std::string value;  // "0", "1", binary digits without leading zeros, or "z"
  bool vector;        // written as a vector ("b1 !"), not a scalar ("1!")
};

class Vcd {
 public:
  explicit Vcd(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    std::map<std::string, std::string> names;  // identifier -> scope.name
    std::string scope, token;
    std::int64_t now = 0;
    bool body = false;  // past the definitions
    while (in >> token) {
      if (token == "$enddefinitions") {
        body = true;
      } else if (!body && token == "$timescale") {
        while (in >> token && token != "$end") timescale_ += token;
      } else if (token == "$scope") {
        std::string kind;
        in >> kind >> scope;
      } else if (token == "$var") {
        std::string type, width, id, name;
        in >> type >> width >> id >> name;
        names[id] = scope + "." + name;
        widths_[scope + "." + name] = std::stoi(width);
      } else if (token == "$date" || token == "$version" || token == "$comment") {
        std::string text, word;
        while (in >> word && word != "$end") text += (text.empty() ? "" : " ") + word;
        header_[token.substr(1)] = text;
      } else if (!body) {
        continue;
      } else if (token[0] == '#') {
        now = std::stoll(token.substr(1));
      } else if (token[0] == 'b') {
        std::string id;
        in >> id;
        changes_[names.at(id)].push_back({now, token.substr(1), true});
      } else if (token[0] == '0' || token[0] == '1' || token[0] == 'x' || token[0] == 'z') {
        changes_[names.at(token.substr(1))].push_back({now, token.substr(0, 1), false});
      }
      end_ = now;
    }
  }

  bool has(const std::string& signal) const { return widths_.count(signal) != 0; }
  // Every signal, by "scope.name", and its width.
  const std::map<std::string, int>& widths() const { return widths_; }
  // Its declared width in bits; 0 for a signal not declared.
  int width(const std::string& signal) const {
    const auto found = widths_.find(signal);
    return found == widths_.end() ? 0 : found->second;
  }
  const std::vector<VcdChange>& changes(const std::string& signal) const {
    static const std::vector<VcdChange> kNone;
    const auto found = changes_.find(signal);
    return found == changes_.end() ? kNone : found->second;
  }
  // The value at `time`, after every change at that time.
  std::string at(const std::string& signal, std::int64_t time) const {
    std::string value = "x";
    for (const VcdChange& change : changes(signal)) {
      if (change.time > time) break;
      value = change.value;
    }
    return value;
  }
  std::uint32_t number(const std::string& signal, std::int64_t time) const {
    return static_cast<std::uint32_t>(std::stoul(at(signal, time), nullptr, 2));
  }
  // Times at which a 1-bit signal goes from 0 to 1 (or 1 to 0).
  std::vector<std::int64_t> edges(const std::string& signal, bool rising) const {
    std::vector<std::int64_t> times;
    std::string before = "x";
    for (const VcdChange& change : changes(signal)) {
      if (change.value == (rising ? "1" : "0") && before == (rising ? "0" : "1")) times.push_back(change.time);
      before = change.value;
    }
    return times;
  }
  const std::string& header(const std::string& section) const { return header_.at(section); }
  const std::string& timescale() const { return timescale_; }
  std::int64_t end() const { return end_; }

 private:
  std::map<std::string, int> widths_;
  std::map<std::string, std::vector<VcdChange>> changes_;
  std::map<std::string, std::string> header_;
  std::string timescale_;
  std::int64_t end_ = 0;
};

}  // namespace machine::testing
