/*
 * Checks the simulator's command line from three sides: what accepted arguments set, what the help
 * text promises, and how mistakes are worded. The parser takes the arguments without the program's
 * name and either returns the options or throws a `UsageError`. The help is compared with the same
 * option tables that the test walks, so an option added to a table is covered without a new line
 * here, unless its value needs an example of its own.
 */
#include "tools/k450sim/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tools {
namespace {

using Args = std::vector<std::string>;

// Options of the simulator itself and those of the instrument share one command line; the latter
// end up in the `instrument` member.
TEST(K450simCommandLine, WhereToAnswerAndInstrumentOptions) {
  const SimOptions pty = parseCommandLine({"--pty", "--baud=9600", "--drop=3", "--silent"});
  EXPECT_EQ(pty.where, SimOptions::Where::Pty);
  EXPECT_EQ(pty.instrument.baud, 9600u);
  EXPECT_EQ(pty.instrument.dropEvery, 3u);
  EXPECT_TRUE(pty.instrument.silent);
  EXPECT_FALSE(pty.verbose);

  // A value may be the next argument or follow an equals sign, with the same result.
  for (const Args& args : {Args{"--tty", "/dev/ttyUSB1"}, Args{"--tty=/dev/ttyUSB1"}}) {
    const SimOptions tty = parseCommandLine(args);
    EXPECT_EQ(tty.where, SimOptions::Where::Tty);
    EXPECT_EQ(tty.path, "/dev/ttyUSB1");
  }

  struct Listen {
    std::string text, host;
    std::uint16_t port;
  };
  // The host of "[::1]:0" holds colons itself, so brackets set it apart from the port and are
  // taken off. Ports 0 and 65535 are the two ends of the range.
  for (const Listen& c : {Listen{"127.0.0.1:7001", "127.0.0.1", 7001},
                          Listen{"[::1]:0", "::1", 0}, Listen{"localhost:65535", "localhost", 65535}}) {
    const SimOptions listen = parseCommandLine({"--verbose", "--listen", c.text});
    EXPECT_EQ(listen.where, SimOptions::Where::Listen);
    EXPECT_EQ(listen.host, c.host);
    EXPECT_EQ(listen.port, c.port);
    EXPECT_TRUE(listen.verbose);
  }
  EXPECT_TRUE(parseCommandLine({"--help"}).help);
  EXPECT_TRUE(parseCommandLine({"-h"}).help);
  EXPECT_TRUE(parseCommandLine({"--version"}).version);
  EXPECT_EQ(parseCommandLine({"--pty", "--seed=42"}).seed, 42u);
  EXPECT_EQ(parseCommandLine({"--pty", "--seed", "42"}).seed, 42u);
  EXPECT_EQ(parseCommandLine({"--pty", "--busy=300"}).instrument.busyMs, 300u);
  const SimOptions burst = parseCommandLine({"--pty", "--burst=64/2"});
  EXPECT_EQ(burst.burstBytes, 64u);
  EXPECT_EQ(burst.burstMillis, 2u);
  EXPECT_EQ(parseCommandLine({"--pty"}).burstBytes, 0u);
  EXPECT_TRUE(parseCommandLine({"--pty", "--ahead"}).ahead);
  EXPECT_FALSE(parseCommandLine({"--pty"}).ahead);
  // A script still takes the line rate and a journal; options that shape the instrument's own
  // answers, such as --drop, are refused beside it in the last test.
  const SimOptions script = parseCommandLine({"--script", "d.script", "--pty", "--baud=9600", "--journal=j"});
  EXPECT_EQ(script.scriptPath, "d.script");
  EXPECT_EQ(script.instrument.baud, 9600u);
  EXPECT_EQ(script.instrument.journalPath, "j");
}

// --help is written from the tables the parser reads: every option it
// accepts is listed, in the form it is accepted in, and nothing else.
TEST(K450simCommandLine, HelpListsEveryOptionTheParserAccepts) {
  const std::string help = usage();
  for (const SimOptionEntry& entry : simOptionTable()) {
    // The simulator's own options may be shown with an equals sign or a space before the value.
    // The spaces around the text keep a name from matching inside a longer one.
    const std::string shown = "--" + std::string(entry.name) + (entry.value.empty() ? "" : "=" + std::string(entry.value));
    const std::string where = "--" + std::string(entry.name) + (entry.value.empty() ? "" : " " + std::string(entry.value));
    EXPECT_TRUE(help.find(" " + shown + " ") != std::string::npos || help.find(" " + where + " ") != std::string::npos)
        << entry.name;
  }
  // Instrument options are looked for in the equals form alone, indented by two spaces.
  for (const line::InstrumentOptionEntry& entry : line::instrumentOptionTable()) {
    const std::string shown = "--" + std::string(entry.name) + (entry.value.empty() ? "" : "=" + std::string(entry.value));
    EXPECT_NE(help.find("  " + shown + " "), std::string::npos) << help;
    // The form help shows is one the parser takes.
    std::string example = "--" + std::string(entry.name);
    // The value must be one the option accepts: a frame needs its own notation, a path any name,
    // and the rest are given 100. An option that takes none of these needs another branch here.
    if (entry.name == "frame") example += "=8n1";
    else if (entry.value == "PATH") example += "=/tmp/k450sim-help-example";
    else if (!entry.value.empty()) example += "=100";
    // --pty is there because a command line that does not say where to answer is refused.
    EXPECT_NO_THROW(parseCommandLine({"--pty", example})) << example;
  }
  EXPECT_NE(help.find("  --busy=MS "), std::string::npos);
  EXPECT_NE(help.find("  -h, --help "), std::string::npos);
  // Measures each line up to its LF, which is not counted, so that help stays within 79 columns.
  for (std::size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
}

TEST(K450simCommandLine, MistakesAreRefusedSayingWhat) {
  struct Case {
    Args args;
    std::string message;
  };
  // A message may give just the start of the expected text, as the later --burst cases do after
  // the first has spelled it out. A leading dash decides between an unknown option and an
  // unexpected argument, and an unknown long name is reported as an instrument option. In the last
  // case an argument of 100 bytes is quoted by its first 32 and its size.
  const Case cases[] = {
      {{}, "say where to answer: --pty, --tty PATH, --listen HOST:PORT or --rfc2217 HOST:PORT"},
      {{"--pty", "--tty", "/dev/x"}, "give only one of --pty, --tty, --listen and --rfc2217"},
      {{"--rfc2217", "7001"}, "--rfc2217: expected HOST:PORT, got \"7001\""},
      {{"--tty"}, "--tty needs a value"},
      {{"--pty=yes"}, "--pty takes no value"},
      {{"--listen", "7001"}, "--listen: expected HOST:PORT, got \"7001\""},
      {{"--listen", "127.0.0.1:70000"}, "--listen: bad port \"70000\""},
      {{"--pty", "extra"}, "unexpected argument \"extra\""},
      {{"--pty", "-x"}, "unknown option \"-x\""},
      {{"--help=yes"}, "--help takes no value"},
      {{"--pty", "--seed=-1"}, "--seed: expected an unsigned number, got \"-1\""},
      {{"--pty", "--bogus"}, "instrument option \"bogus\""},
      {{"--pty", "--burst=64"}, "--burst: expected BYTES/MS (1-4096 bytes, 1-1000 ms), got \"64\""},
      {{"--pty", "--burst=0/1"}, "--burst: expected BYTES/MS"},
      {{"--pty", "--burst=64/"}, "--burst: expected BYTES/MS"},
      {{"--pty", "--burst=64/1x"}, "--burst: expected BYTES/MS"},
      {{"--pty", "--ahead", "--burst=64/1"}, "--ahead and --burst are two ways to deliver: give one"},
      {{"--pty", "--baud=fast"}, "instrument option \"baud=fast\""},
      {{"--pty", "--drop=3", "--script=d"}, "--drop does not apply to --script"},
      {{"--pty", "--script", "d", "--replies=r"}, "--replies does not apply to --script"},
      {{"--pty", "--script="}, "--script needs a path"},
      {{"--pty", std::string(100, 'x')}, "unexpected argument \"" + std::string(32, 'x') + "...\" (100 bytes)"},
  };
  for (const Case& c : cases) {
    try {
      parseCommandLine(c.args);
      ADD_FAILURE() << c.message << ": accepted";
    } catch (const UsageError& error) {
      // Cut to the expected length, so whatever the message says after that is not compared.
      EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message);
    }
  }
}

}  // namespace
}  // namespace tools
