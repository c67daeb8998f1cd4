// The terminal renderer. ncurses stays in this one file: its macros (getch,
// clear, timeout...) clash with the console's own names.
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "console/cp437.h"
#include "console/display.h"
#include "console/viewport.h"

namespace console {
namespace {

// The library notices a new size only when a key arrives; the menu waits
// for keys with the screen as it is, so a resize is caught here.
volatile std::sig_atomic_t resized = 0;
void onResize(int) { resized = 1; }

class Terminal final : public Display {
 public:
  Terminal() {
    // Glyphs go out as UTF-8 whatever the locale says, as long as one exists.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    refuseUnusableType();
    haveSaved_ = ::tcgetattr(STDIN_FILENO, &saved_) == 0;

    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) throw std::runtime_error(typeRefusal("cannot be used"));
    set_term(screen_);
    // Stay on the normal screen, as DOS did, so that what the program leaves
    // there stays visible after it ends: let the library switch to the
    // alternate screen, switch straight back, and have it repaint from
    // scratch.
    refresh();
    if (const char* leave = tigetstr("rmcup"); leave != nullptr && leave != reinterpret_cast<char*>(-1)) {
      writeAll(leave, std::strlen(leave));
    }
    clearok(curscr, TRUE);
    raw();  // Ctrl-C is key 3, Ctrl-S and Ctrl-Q are keys too
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);  // keys are decoded from the raw bytes
    meta(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    curs_set(1);
    std::signal(SIGWINCH, &onResize);
    prepareLeaving();
  }

  void draw(const Screen& screen) override {
    const std::optional<int> first = firstShownRow(screen, COLS, LINES);
    if (!first) {
      if (!tooSmall_) {
        tooSmall_ = true;
        erase();
        const auto notice = wrapToWidth(tooSmallNotice(COLS, LINES), COLS);
        for (int row = 0; row < LINES && row < static_cast<int>(notice.size()); ++row) {
          mvaddnstr(row, 0, notice[static_cast<std::size_t>(row)].c_str(), COLS);
        }
        refresh();
      }
      drawn_ = false;
      return;
    }
    tooSmall_ = false;
    if (*first != firstRow_) {
      firstRow_ = *first;
      drawn_ = false;
    }
    const int last = std::min(kRows, firstRow_ + LINES - 1);
    bool changed = !drawn_;
    for (int row = firstRow_; row <= last; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        const Cell& cell = screen.cell(column, row);
        Cell& shown = shown_[static_cast<std::size_t>((row - 1) * kColumns + column - 1)];
        if (drawn_ && shown == cell) continue;
        shown = cell;
        changed = true;
        const wchar_t glyph[2] = {static_cast<wchar_t>(cp437Glyph(cell.byte)), L'\0'};
        cchar_t character;
        setcchar(&character, glyph, A_NORMAL, 0, nullptr);
        mvadd_wch(row - firstRow_, column - 1, &character);
      }
    }
    drawn_ = true;
    if (!changed && screen.column() == cursorColumn_ && screen.row() == cursorRow_) return;
    cursorColumn_ = screen.column();
    cursorRow_ = screen.row();
    if (cursorRow_ >= firstRow_ && cursorRow_ <= last) move(cursorRow_ - firstRow_, cursorColumn_ - 1);
    refresh();
  }

  void ringBell() override { beep(); }

  bool readInput(std::string& bytes) override {
    if (resized != 0) {
      resized = 0;
      winsize size{};
      if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resizeterm(size.ws_row, size.ws_col);
      }
      redrawAll();
    }
    bool any = false;
    for (;;) {
      const int c = wgetch(stdscr);
      if (c == ERR) break;
      if (c == KEY_RESIZE) {
        redrawAll();
        continue;
      }
      if (c >= 0 && c <= 0xFF) {
        bytes += static_cast<char>(c);
        any = true;
      }
    }
    return any;
  }

  void waitForInput(std::chrono::milliseconds timeout) override {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    ::poll(&input, 1, static_cast<int>(timeout.count()));
  }

  void restore() override {
    endwin();
    writeLeaving();
  }

  void restoreFromSignal() override {
    if (haveSaved_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    writeLeaving();
  }

 private:
  // Refused before the library touches the terminal: a type it does not
  // know, or one that cannot place the cursor (dumb, a printing terminal),
  // would give a blank or garbled screen with no way to tell why.
  static void refuseUnusableType() {
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) throw std::runtime_error(typeRefusal("is not known here"));
    const char* address = tigetstr("cup");
    const bool addressable = address != nullptr && address != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    if (!addressable) throw std::runtime_error(typeRefusal("cannot place the cursor"));
  }

  static std::string typeRefusal(const std::string& why) {
    const char* type = std::getenv("TERM");
    const std::string advice = "; use one that can show a full screen, or console=headless keys=FILE";
    if (type == nullptr || *type == '\0') {
      return std::string("console=terminal: TERM is ") + (type == nullptr ? "not set" : "empty") +
             ", so the terminal's type is not known; set it to the terminal's type (such as "
             "TERM=xterm-256color), or use console=headless keys=FILE";
    }
    return std::string("console=terminal: terminal type \"") + type + "\" " + why + advice;
  }

  void redrawAll() {
    drawn_ = false;
    tooSmall_ = false;
    clearok(curscr, TRUE);
    prepareLeaving();
  }

  // What puts the terminal back, worked out ahead so that a signal handler
  // only has to write it: normal attributes, a visible cursor, and the
  // cursor on the line below the program's 25 rows.
  void prepareLeaving() {
    std::string text;
    const auto add = [&text](const char* capability) {
      if (capability != nullptr && capability != reinterpret_cast<char*>(-1)) text += capability;
    };
    add(tigetstr("sgr0"));
    add(tigetstr("cnorm"));
    const int below = LINES > kRows ? kRows : LINES - 1;
    if (const char* address = tigetstr("cup"); address != nullptr && address != reinterpret_cast<char*>(-1)) {
      add(tiparm(address, below, 0));
    }
    text += "\r";
    if (LINES <= kRows) text += "\n";
    leavingLength_ = std::min(text.size(), leaving_.size());
    std::memcpy(leaving_.data(), text.data(), leavingLength_);
  }

  void writeLeaving() const { writeAll(leaving_.data(), leavingLength_); }

  static void writeAll(const char* bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
      const ssize_t wrote = ::write(STDOUT_FILENO, bytes + done, length - done);
      if (wrote <= 0) return;
      done += static_cast<std::size_t>(wrote);
    }
  }

  SCREEN* screen_ = nullptr;
  termios saved_{};
  bool haveSaved_ = false;
  std::array<Cell, kColumns * kRows> shown_{};
  bool drawn_ = false;
  bool tooSmall_ = false;
  int firstRow_ = 1;
  int cursorColumn_ = 0;
  int cursorRow_ = 0;
  std::array<char, 256> leaving_{};
  std::size_t leavingLength_ = 0;
};

}  // namespace

std::unique_ptr<Display> openTerminal() { return std::make_unique<Terminal>(); }

}  // namespace console
