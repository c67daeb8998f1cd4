/*
 * Drives a simulated instrument through a fake UART and checks its replies, timing, modem lines
 * and journal. Bench joins the two on a simulation kernel, whose clock moves only as the tests
 * wait, so times can be compared exactly. A typical test sends "Y@\n", waits past the end of the
 * request, then compares the UART's arrivals with the instrument's journal entries. RTS must be on
 * for a reply to flow, and the seed decides the readings, so equal seeds give equal runs.
 */
#include "line/simulated/instrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "tests/line/fake_uart.h"
#include "runtime/line_writer.h"
#include "tests/temp_dir.h"

namespace line {

using platform::ModemInputs;
using platform::Parity;

namespace {

using runtime::Nanos;
using runtime::kMillisecond;
using runtime::kSecond;
using testing::FakeUart;

// The defaults equal the instrument's own, so a test passes arguments only to set a rate or format
// of its own, or to mismatch the two ends.
Framing uartFraming(double baud = 19200, int dataBits = 8, Parity parity = Parity::None) {
  Framing framing;
  framing.baud = baud;
  framing.dataBits = dataBits;
  framing.parity = parity;
  return framing;
}

// An instrument cabled to a fake UART on a simulation kernel, RTS on.
struct Bench {
  explicit Bench(InstrumentOptions options = {}, Framing framing = uartFraming(),
                 std::uint64_t seed = 1)
      : kernel(seed),
        instrument(options, kernel, runtime::Rng(seed)),
        uart(kernel, instrument, framing) {
    // The instrument sends nothing while RTS is off, so without this line every poll would come
    // back empty.
    uart.setRts(true);
  }

  // Sends a request and waits long enough for any reply; returns what came.
  std::string poll(Nanos wait = 5 * kSecond) {
    // received() holds one character per arrival, so the arrival count before sending is also the
    // offset at which the new reply begins.
    const std::size_t before = uart.arrivals.size();
    const Nanos sent = uart.send("Y@\n");
    // The wait counts from the end of the request, not from the call. Five seconds covers even the
    // 8000-character flood, which takes about 4.2 s at 19200 baud with 10 bits a character.
    kernel.waitUntil(sent + wait);
    return uart.received().substr(before);
  }

  // Members are built in this order: the instrument takes the kernel, and the UART takes both, so
  // moving a declaration would hand out objects not yet constructed.
  runtime::SimKernel kernel;
  Instrument instrument;
  FakeUart uart;
};

TEST(Instrument, AnswersARequestWithOneLineAfterTheTurnaroundAtItsOwnRate) {
  Bench bench;
  const Nanos requestEnd = bench.uart.send("Y@\n");
  bench.kernel.waitUntil(requestEnd + kSecond);
  const std::string reply = bench.uart.received();
  ASSERT_GE(reply.size(), 3u);
  EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n");
  EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 1);

  const Framing framing = bench.instrument.framing();
  const auto& arrivals = bench.uart.arrivals;
  // A character arrives when its last bit ends, so the first is due one character time after the
  // 20 ms turnaround: about 20.52 ms after the request at 19200 baud.
  EXPECT_EQ(arrivals.front().at, requestEnd + 20 * kMillisecond + framing.characterTime());
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    // The gap between arrivals is exactly one character time, which means that the reply goes out
    // back to back.
    EXPECT_EQ(arrivals[i].at - arrivals[i - 1].at, framing.characterTime());
  }
  for (const auto& arrival : arrivals) {
    EXPECT_EQ(arrival.character.framing.baud, 19200);
    EXPECT_EQ(arrival.character.framing.dataBits, 8);
  }
}

TEST(Instrument, TurnaroundAndBaudOptionsSetItsTiming) {
  InstrumentOptions options;
  options.baud = 9600;
  options.turnaroundMs = 250;
  Bench bench(options, uartFraming(9600));
  const Nanos requestEnd = bench.uart.send("Y@\n");
  bench.kernel.waitUntil(requestEnd + kSecond);
  ASSERT_FALSE(bench.uart.arrivals.empty());
  // At 9600 baud a character takes about 1.04 ms, so the first one is due some 251.04 ms after the
  // request.
  EXPECT_EQ(bench.uart.arrivals.front().at,
            requestEnd + 250 * kMillisecond + uartFraming(9600).characterTime());
  EXPECT_EQ(bench.uart.arrivals.front().character.framing.baud, 9600);
}

TEST(Instrument, OptionsShapeTheReplyLine) {
  struct Case {
    const char* what;
    std::function<void(InstrumentOptions&)> set;
    std::function<void(const std::string&)> check;
  };
  const auto lfCount = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  const Case cases[] = {
      {"lf-only", [](auto& o) { o.lfOnly = true; },
       [&](const std::string& r) {
         EXPECT_EQ(r.back(), '\n');
         EXPECT_EQ(r.find('\r'), std::string::npos);
         EXPECT_EQ(lfCount(r), 1);
       }},
      {"long", [](auto& o) { o.longLines = true; },
       [&](const std::string& r) {
         // 80 characters and then CR LF make 82; the flood below counts its 8000 with the CR LF
         // included.
         EXPECT_EQ(r.size(), 82u);
         EXPECT_EQ(r.substr(80), "\r\n");
         EXPECT_EQ(lfCount(r), 1);
       }},
      {"flood", [](auto& o) { o.flood = true; },
       [&](const std::string& r) {
         EXPECT_EQ(r.size(), 8000u);
         EXPECT_EQ(r.substr(7998), "\r\n");
         EXPECT_EQ(lfCount(r), 1);
       }},
      {"garbage", [](auto& o) { o.garbage = true; },
       [&](const std::string& r) {
         // A NUL must survive as well, so the search is by single character and not by C string.
         // The cast makes a failure print a number.
         for (char special : {'\0', '\x11', '\x13', '\xFF'}) {
           EXPECT_NE(r.find(special), std::string::npos) << int(special);
         }
         EXPECT_EQ(r.substr(r.size() - 2), "\r\n");
         // Garbage must not contain a stray LF, or one reply would read as two lines.
         EXPECT_EQ(lfCount(r), 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstrumentOptions options;
    c.set(options);
    Bench bench(options);
    // Three polls on one bench show that the shape holds for later replies too, not just the
    // first.
    for (int i = 0; i < 3; ++i) c.check(bench.poll());
  }
}

TEST(Instrument, FaultsChooseWhichRequestsAreAnswered) {
  struct Case {
    const char* what;
    std::function<void(InstrumentOptions&)> set;
    std::vector<bool> answered;
  };
  // drop=3 leaves out requests 3 and 6. In the combined case request 2 is dropped and 3 still
  // answered: quit-after counts replies given, not requests heard, so silence starts only after
  // the second reply.
  const Case cases[] = {
      {"every one", [](auto&) {}, {true, true, true, true, true, true}},
      {"silent", [](auto& o) { o.silent = true; }, {false, false, false, false, false, false}},
      {"drop=3", [](auto& o) { o.dropEvery = 3; }, {true, true, false, true, true, false}},
      {"drop=1", [](auto& o) { o.dropEvery = 1; }, {false, false, false, false, false, false}},
      {"quit-after=2", [](auto& o) { o.quitAfter = 2; }, {true, true, false, false, false, false}},
      {"quit-after=0", [](auto& o) { o.quitAfter = 0; }, {false, false, false, false, false, false}},
      {"drop=2 quit-after=2",
       [](auto& o) {
         o.dropEvery = 2;
         o.quitAfter = 2;
       },
       {true, false, true, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstrumentOptions options;
    c.set(options);
    Bench bench(options);
    std::vector<bool> answered;
    for (std::size_t i = 0; i < c.answered.size(); ++i) answered.push_back(!bench.poll().empty());
    EXPECT_EQ(answered, c.answered);
    std::vector<bool> journaled;
    for (const auto& entry : bench.instrument.journal()) {
      if (entry.kind == JournalEntry::Kind::Request) journaled.push_back(entry.answered);
    }
    // A request that gets no reply is still journaled, with answered false, so the journal must
    // show the same pattern as the line.
    EXPECT_EQ(journaled, c.answered);
  }
}

TEST(Instrument, HoldsCtsOnWhileReadyUnlessTheFaultHoldsItOff) {
  Bench ready;
  // The values stand for CTS, DSR, DCD and RI in that order; the fault below changes CTS alone.
  EXPECT_EQ(ready.uart.inputs, (ModemInputs{true, true, true, false}));
  InstrumentOptions options;
  options.ctsOff = true;
  Bench held(options);
  EXPECT_EQ(held.uart.inputs, (ModemInputs{false, true, true, false}));
}

TEST(Instrument, BusyHoldsCtsOffAfterEachReplyForItsTime) {
  InstrumentOptions options;
  applyInstrumentOption(options, "busy=300");
  Bench bench(options);
  // The second round shows that the busy time is started again by each reply and is not a one-time
  // delay.
  for (int poll = 0; poll < 2; ++poll) {
    const Nanos requestEnd = bench.uart.send("Y@\n");
    // Late enough for the short reply to be over, yet early enough that the 300 ms of busy time,
    // counted from the end of the reply, is still running.
    bench.kernel.waitUntil(requestEnd + 200 * kMillisecond);
    const Nanos replyEnd = bench.instrument.journal().back().end;
    ASSERT_EQ(bench.instrument.journal().back().kind, JournalEntry::Kind::Reply);
    EXPECT_FALSE(bench.uart.inputs.cts) << "just after the reply";
    // One nanosecond before the end CTS is still off, and at exactly 300 ms it is on, which pins
    // the boundary from both sides.
    bench.kernel.waitUntil(replyEnd + 300 * kMillisecond - 1);
    EXPECT_FALSE(bench.uart.inputs.cts) << "still measuring";
    bench.kernel.waitUntil(replyEnd + 300 * kMillisecond);
    EXPECT_EQ(bench.uart.inputs, (ModemInputs{true, true, true, false})) << "ready again";
  }
  applyInstrumentOption(options, "cts-off");
  // These options still carry busy=300, so this shows that the end of a busy time does not raise
  // CTS when cts-off holds it down.
  Bench held(options);
  held.poll(kSecond);
  EXPECT_FALSE(held.uart.inputs.cts);
  EXPECT_THROW(applyInstrumentOption(options, "busy=x"), InstrumentOptionError);
}

TEST(Instrument, SendsNothingWhileOurRtsIsOff) {
  Bench bench;
  bench.uart.setRts(false);
  // The request is heard although RTS is off; its reply is held back and not thrown away, as the
  // lines below show.
  EXPECT_EQ(bench.poll(), "");
  bench.uart.setRts(true);
  // No second request is sent, so whatever arrives now is the reply that was waiting for RTS.
  bench.kernel.waitUntil(bench.kernel.now() + kSecond);
  const std::string reply = bench.uart.received();
  EXPECT_EQ(reply, bench.instrument.journal().back().bytes);
  EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n");
}

TEST(Instrument, PausesMidReplyWhileRtsIsOffAndResumesIntact) {
  InstrumentOptions options;
  // A line of 82 characters leaves plenty still to send after the pause.
  options.longLines = true;
  Bench bench(options);
  const Nanos requestEnd = bench.uart.send("Y@\n");
  const Nanos characterTime = bench.instrument.framing().characterTime();
  // Drop RTS part-way through a character: that character still completes.
  bench.kernel.waitUntil(requestEnd + 20 * kMillisecond + 10 * characterTime + characterTime / 2);
  bench.uart.setRts(false);
  const Nanos dropped = bench.kernel.now();
  bench.kernel.waitUntil(dropped + 2 * kSecond);
  // RTS falls 10.5 character times into the reply: ten characters have arrived and the eleventh is
  // on the wire, so it completes and nothing follows it for two seconds.
  ASSERT_EQ(bench.uart.arrivals.size(), 11u);
  EXPECT_LE(bench.uart.arrivals.back().at, dropped + characterTime);

  bench.uart.setRts(true);
  const Nanos raised = bench.kernel.now();
  bench.kernel.waitUntil(raised + kSecond);
  ASSERT_EQ(bench.uart.arrivals.size(), 82u);
  // Index 11 is the twelfth character. It starts the moment RTS rises and takes a full character
  // time, with no new turnaround.
  EXPECT_EQ(bench.uart.arrivals[11].at, raised + characterTime);
  const auto& reply = bench.instrument.journal().back();
  ASSERT_EQ(reply.kind, JournalEntry::Kind::Reply);
  // The journal holds the reply as one entry in spite of the pause, and no character is lost or
  // repeated at the join.
  EXPECT_EQ(bench.uart.received(), reply.bytes);
}

// A UART may take a run of characters ahead of their time (the emulated one
// does, up to the first that needs the driver). Whatever it takes, every
// character must arrive when it would have one at a time, pauses for RTS
// included, and the journal must say the same.
TEST(Instrument, HandingCharactersAheadChangesNoArrival) {
  struct Scenario {
    const char* what;
    const char* option;
    bool dropRts;  // RTS off part-way through the first reply, on 50 ms later
  };
  const Scenario scenarios[] = {
      {"short replies", nullptr, false},
      {"long replies, paused", "long", true},
      {"busy between replies", "busy=30", false},
      {"a flood, paused", "flood", true},
  };
  using Timeline = std::vector<std::pair<Nanos, int>>;
  // Runs one scenario from a fresh bench with the same seed, so two runs can differ only through
  // how many characters the UART takes ahead.
  const auto run = [](const Scenario& scenario, std::size_t ahead) {
    InstrumentOptions options;
    if (scenario.option != nullptr) applyInstrumentOption(options, scenario.option);
    Bench bench(options);
    bench.uart.ahead = ahead;
    const Nanos characterTime = bench.instrument.framing().characterTime();
    for (int poll = 0; poll < 3; ++poll) {
      const Nanos requestEnd = bench.uart.send("Y@\n");
      if (scenario.dropRts && poll == 0) {
        // The extra nanosecond puts the drop just after the seventh character ends, when the
        // eighth has only begun. Characters already handed ahead must then be held back as if they
        // had not been taken.
        bench.kernel.waitUntil(requestEnd + 20 * kMillisecond + 7 * characterTime + 1);
        bench.uart.setRts(false);
        bench.kernel.waitUntil(bench.kernel.now() + 50 * kMillisecond);
        bench.uart.setRts(true);
      }
      // Six seconds lets the longest case finish before the next request: a flood of about 4.2 s
      // plus the 50 ms pause.
      bench.kernel.waitUntil(requestEnd + 6 * kSecond);
    }
    Timeline arrivals;
    for (const auto& arrival : bench.uart.arrivals) arrivals.emplace_back(arrival.at, arrival.character.value);
    Timeline journal;
    for (const auto& entry : bench.instrument.journal()) {
      // Each journal entry gives two points, its start paired with its kind and its end paired
      // with its length, so a shift in either time shows up.
      journal.emplace_back(entry.start, static_cast<int>(entry.kind));
      journal.emplace_back(entry.end, static_cast<int>(entry.bytes.size()));
    }
    return std::pair{arrivals, journal};
  };
  for (const Scenario& scenario : scenarios) {
    const auto oneAtATime = run(scenario, 0);
    // Guards against a hollow pass, since two empty timelines would compare equal.
    ASSERT_GE(oneAtATime.first.size(), 30u) << scenario.what;
    // The sizes run from a single character to 10,000, which is more than the whole flood of 8000,
    // so a reply is split at different places or taken in one go.
    for (const std::size_t ahead : {1u, 5u, 14u, 10'000u}) {
      const auto handedAhead = run(scenario, ahead);
      EXPECT_EQ(handedAhead.first, oneAtATime.first) << scenario.what << ", " << ahead << " ahead";
      EXPECT_EQ(handedAhead.second, oneAtATime.second) << scenario.what << ", " << ahead << " ahead";
    }
  }
}

TEST(Instrument, HearsOnlyRequestsInItsOwnFraming) {
  struct Case {
    const char* what;
    InstrumentOptions options;
    Framing uart;
    bool answers;
  };
  InstrumentOptions at9600;
  at9600.baud = 9600;
  InstrumentOptions sevenEven;
  sevenEven.dataBits = 7;
  sevenEven.parity = 'e';
  // Stop bits do not affect whether a request is heard, so 8N2 hears 8N1; a different rate, data
  // size or parity turns the same bytes into noise.
  InstrumentOptions twoStop;
  twoStop.stopBits = 2;
  const Case cases[] = {
      {"matching", {}, uartFraming(), true},
      {"instrument at 9600, UART at 19200", at9600, uartFraming(19200), false},
      {"instrument at 19200, UART at 2400", {}, uartFraming(2400), false},
      {"instrument 7E1, UART 8N1", sevenEven, uartFraming(), false},
      {"instrument 7E1, UART 7E1", sevenEven, uartFraming(19200, 7, Parity::Even), true},
      {"instrument 8N2, UART 8N1", twoStop, uartFraming(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench(c.options, c.uart);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(!bench.poll().empty(), c.answers);
    for (const auto& entry : bench.instrument.journal()) {
      // Checks both directions: a matching pair journals no noise at all, and a mismatched pair
      // journals nothing else.
      EXPECT_EQ(entry.kind != JournalEntry::Kind::Noise, c.answers) << describe(entry);
    }
  }
}

TEST(Instrument, TakesACommandBehindNoiseOnItsLine) {
  Bench bench;
  // This line ends in LF but holds no command, so it is journaled whole as noise and gets no
  // reply.
  bench.uart.send("\x7f\x13junk\n");
  EXPECT_NE(bench.poll(), "");
  // Without an LF these two characters share a line with the next request, which must be
  // recognised behind them.
  bench.uart.send("xx");
  EXPECT_NE(bench.poll(), "");
  EXPECT_EQ(bench.poll(kSecond).empty(), false);
  const auto& journal = bench.instrument.journal();
  ASSERT_GE(journal.size(), 3u);
  EXPECT_EQ(journal[0].kind, JournalEntry::Kind::Noise);
  EXPECT_EQ(journal[0].bytes, "\x7f\x13junk\n");
  EXPECT_EQ(journal[1].kind, JournalEntry::Kind::Request);
  // Noise does not use up a request number: the first real request is number 1 although it is the
  // second entry.
  EXPECT_EQ(journal[1].number, 1u);
}

TEST(Instrument, RepliesFileIsSentInTurnAndThenFromTheStart) {
  const tests::TempDir dir;
  const auto path = dir / "replies.txt";
  // The file holds the escapes as text, which the instrument decodes when it loads the replies:
  // the first line becomes "AA", the second ends in a real CR and the third starts with a NUL.
  std::ofstream(path) << "A\\x41\nB\\r\n\\0x\n";
  InstrumentOptions options;
  options.repliesPath = path.string();
  Bench bench(options);
  // The usual CR LF is added after the decoded text, so the second reply ends in CR CR LF. The
  // fourth poll starts again at the first reply.
  const std::vector<std::string> expected = {"AA\r\n", "B\r\r\n", std::string("\0x\r\n", 4),
                                             "AA\r\n"};
  for (const auto& reply : expected) EXPECT_EQ(bench.poll(), reply);

  options.repliesPath = dir.file("no_such_file");
  runtime::SimKernel kernel(1);
  // A bad path is refused at construction, before any request could go unanswered because of it.
  EXPECT_THROW(Instrument(options, kernel, runtime::Rng(1)), InstrumentOptionError);
}

TEST(Instrument, ReadingsReplayFromTheSeedAndDifferReplyToReply) {
  const auto readings = [](std::uint64_t seed) {
    Bench bench({}, uartFraming(), seed);
    std::vector<std::string> replies;
    for (int i = 0; i < 30; ++i) replies.push_back(bench.poll(kSecond));
    return replies;
  };
  const auto first = readings(5);
  // The same seed must give all 30 replies again, which is what lets a failing run be repeated
  // exactly.
  EXPECT_EQ(readings(5), first);
  EXPECT_NE(readings(6), first);
  // Neighbouring replies must differ, so that a stale reading can be told from a new one.
  for (std::size_t i = 1; i < first.size(); ++i) EXPECT_NE(first[i], first[i - 1]);
  for (const auto& reply : first) {
    ASSERT_GE(reply.size(), 9u) << reply;
    EXPECT_TRUE(reply[0] == '+' || reply[0] == '-') << reply;
  }
}

TEST(Instrument, JournalKeepsOnlyTheLatestEntries) {
  // A test left running would otherwise grow the journal without bound.
  InstrumentOptions options;
  // With no turnaround each exchange fits in the 20 ms poll below, which keeps this long loop
  // short in simulated time.
  options.turnaroundMs = 0;
  Bench bench(options);
  std::uint32_t listened = 0;
  bench.instrument.setListener([&](const JournalEntry&) { ++listened; });
  // Each poll adds two entries, a request and its reply, so this overfills the journal by 20
  // entries.
  const std::size_t polls = Instrument::kJournalKept / 2 + 10;
  for (std::size_t i = 0; i < polls; ++i) bench.poll(20 * kMillisecond);
  const auto& journal = bench.instrument.journal();
  // The listener hears each entry once, including those the journal has since let go.
  EXPECT_EQ(listened, 2 * polls);
  ASSERT_EQ(journal.size(), Instrument::kJournalKept);
  EXPECT_EQ(journal.back().kind, JournalEntry::Kind::Reply);
  EXPECT_EQ(journal.back().number, polls);
  // The 20 oldest entries are the requests and replies of polls 1 to 10, so the journal now begins
  // at number 11.
  EXPECT_EQ(journal.front().number, polls - Instrument::kJournalKept / 2 + 1);
}

TEST(Instrument, JournalTellsWhatWasHeardAndSaidAndWhen) {
  Bench bench;
  std::vector<std::string> lines;
  bench.instrument.setListener([&](const JournalEntry& e) { lines.push_back(describe(e)); });
  const Nanos requestEnd = bench.uart.send("Y@\n");
  bench.kernel.waitUntil(requestEnd + kSecond);

  const auto& journal = bench.instrument.journal();
  ASSERT_EQ(journal.size(), 2u);
  const Nanos characterTime = bench.instrument.framing().characterTime();
  EXPECT_EQ(journal[0].kind, JournalEntry::Kind::Request);
  EXPECT_EQ(journal[0].bytes, "Y@\n");
  // A received character is timed when it has fully arrived. The first of three is therefore two
  // character times before the last, not three.
  EXPECT_EQ(journal[0].start, requestEnd - 2 * characterTime);
  EXPECT_EQ(journal[0].end, requestEnd);
  EXPECT_TRUE(journal[0].answered);

  const auto& reply = journal[1];
  EXPECT_EQ(reply.kind, JournalEntry::Kind::Reply);
  EXPECT_EQ(reply.number, 1u);
  EXPECT_EQ(reply.bytes, bench.uart.received());
  EXPECT_EQ(reply.start, requestEnd + 20 * kMillisecond);
  EXPECT_EQ(reply.end, bench.uart.arrivals.back().at);
  // A reply, in contrast, starts when its first character begins to leave, so its span covers
  // every character in full.
  EXPECT_EQ(reply.end - reply.start, static_cast<Nanos>(reply.bytes.size()) * characterTime);

  ASSERT_EQ(lines.size(), 2u);
  // Three characters at 19200 baud take 3 x 0.5208 ms, which is 1.562 ms when cut to microseconds.
  EXPECT_EQ(lines[0], "0.001562 request 1 \"Y@\\n\"");
  // The time takes eight characters and a space follows, so the text proper starts at offset 9. CR
  // and LF are shown as escapes, which keeps an entry on one line.
  EXPECT_EQ(lines[1].find("reply 1 \"" + reply.bytes.substr(0, reply.bytes.size() - 2) + "\\r\\n\""),
            9u);
}

TEST(Instrument, JournalFileHoldsEachEntryInWholeLines) {
  const tests::TempDir dir;
  const auto path = dir / "journal.txt";
  InstrumentOptions options;
  applyInstrumentOption(options, "journal=" + path.string());
  EXPECT_EQ(options.journalPath, path.string());
  EXPECT_THROW(applyInstrumentOption(options, "journal="), InstrumentOptionError);
  options.dropEvery = 2;
  std::vector<std::string> expected;
  {
    Bench bench(options);
    for (int i = 0; i < 3; ++i) bench.poll(kSecond);
    // The expected lines are copied while the instrument is alive, as its journal goes away with
    // it.
    for (const auto& entry : bench.instrument.journal()) expected.push_back(describe(entry));
    // In simulation a buffer-full at a time: the file holds whole entries
    // at any moment, and all of them once the buffers are put out.
    std::ifstream during(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(during)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
    runtime::LineWriter::flushAll();
    std::ifstream flushed(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(flushed, line);) lines.push_back(line);
    EXPECT_EQ(lines, expected);
  }
  // Three requests and two replies: number 2 is dropped, so its entry at index 2 is followed
  // directly by request 3.
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_NE(expected[2].find("request 2 \"Y@\\n\" unanswered"), std::string::npos) << expected[2];

  options.journalPath = "/nonexistent-directory/journal.txt";
  runtime::SimKernel kernel(1);
  // A journal that cannot be opened is refused at construction, so a run does not go on without
  // its record.
  EXPECT_THROW(Instrument(options, kernel, runtime::Rng(1)), InstrumentOptionError);
}

// Bytes that never end in LF (a request at a wrong rate) are journaled as
// noise once the line has been quiet a while, and a pause inside a line
// does not keep it from being a request.
TEST(Instrument, JournalsWhatItHeardOfALineOnceTheLineIsQuiet) {
  struct Case {
    const char* what;
    Framing uart;
    std::vector<std::string> pieces;  // sent a second apart
    std::vector<std::pair<JournalEntry::Kind, std::string>> journaled;
  };
  const auto noise = JournalEntry::Kind::Noise;
  const auto request = JournalEntry::Kind::Request;
  const auto reply = JournalEntry::Kind::Reply;
  // In the slow case the pieces already journaled as noise are not repeated, so the request entry
  // holds only "\n". The instrument still remembers them as part of the line, which is why it
  // answers.
  const Case cases[] = {
      {"a request at 2400 baud", uartFraming(2400), {"Y@\n"}, {{noise, "3 bytes"}}},
      {"two, a second apart", uartFraming(2400), {"Y@\n", "Y@\n"}, {{noise, "3 bytes"}, {noise, "3 bytes"}}},
      {"a request typed slowly", uartFraming(), {"Y", "@\r", "\n"},
       {{noise, "Y"}, {noise, "@\r"}, {request, "\n"}, {reply, ""}}},
      {"a request whole", uartFraming(), {"Y@\n"}, {{request, "Y@\n"}, {reply, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench({}, c.uart);
    std::vector<Nanos> ends;
    for (const std::string& piece : c.pieces) {
      ends.push_back(bench.uart.send(piece));
      // One second of quiet is long enough for an unfinished line to be journaled before the next
      // piece arrives.
      bench.kernel.waitUntil(ends.back() + kSecond);
    }
    const auto& journal = bench.instrument.journal();
    ASSERT_EQ(journal.size(), c.journaled.size());
    for (std::size_t i = 0; i < journal.size(); ++i) {
      EXPECT_EQ(journal[i].kind, c.journaled[i].first) << describe(journal[i]);
      // Reply readings are drawn from the seed, so only the kind of a reply is checked.
      if (c.journaled[i].first == reply) continue;
      // Garbled bytes are shown by their count: their values are drawn.
      const std::string& expected = c.journaled[i].second;
      EXPECT_EQ(c.uart.baud == 19200 ? journal[i].bytes : std::to_string(journal[i].bytes.size()) + " bytes",
                expected);
      // Its time is its last byte's, not the moment it was journaled.
      if (i < ends.size()) {
        EXPECT_EQ(journal[i].end, ends[i]);
      }
    }
  }
}

TEST(Instrument, JournalsWhatItHeardOfALineWhenTheRunEnds) {
  for (const bool destroyed : {true, false}) {
    SCOPED_TRACE(destroyed ? "the instrument destroyed" : "a run stopped inside the machine");
    const tests::TempDir dir;
    const auto path = dir / "journal.txt";
    InstrumentOptions options;
    options.journalPath = path.string();
    auto bench = std::make_unique<Bench>(options, uartFraming(2400));
    const Nanos end = bench->uart.send("Y@\n");
    // Stops only 10 ms after the last byte, much sooner than the second of quiet used above, so
    // the end of the run has to bring the unfinished line into the file.
    bench->kernel.waitUntil(end + 10 * kMillisecond);
    if (destroyed) {
      bench.reset();
    } else {
      // Flushing must also put out the line still being heard, for a run that stops without
      // destroying the instrument.
      runtime::LineWriter::flushAll();
    }
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    // Three characters at 2400 baud take 12.5 ms, so the entry carries the time of the last byte
    // and not that of the flush. Noise has number 0.
    EXPECT_EQ(lines[0].rfind("0.012500 noise 0 \"\\x", 0), 0u) << lines[0];
    if (bench) {
      bench.reset();
      std::ifstream again(path);
      // Destroying the instrument after a flush must not write the same bytes again, so the file
      // still has one line.
      EXPECT_EQ(std::count(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>(), '\n'), 1)
          << "journaled twice";
    }
  }
}

TEST(Instrument, EventsAfterItIsGoneDoNothing) {
  runtime::SimKernel kernel(1);
  auto instrument = std::make_unique<Instrument>(InstrumentOptions{}, kernel, runtime::Rng(1));
  FakeUart uart(kernel, *instrument, uartFraming());
  uart.setRts(true);
  const Nanos requestEnd = uart.send("Y@\n");
  // Halfway through the 20 ms turnaround the reply is already scheduled, but none of it has been
  // sent.
  kernel.waitUntil(requestEnd + 10 * kMillisecond);
  // The kernel outlives the instrument and still runs the pending event, which must notice that
  // its owner is gone. The UART refers to the instrument too, so it must send nothing from here
  // on.
  instrument.reset();
  kernel.waitUntil(requestEnd + kSecond);
  EXPECT_TRUE(uart.arrivals.empty());
}

}  // namespace
}  // namespace line
