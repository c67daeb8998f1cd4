/*
 * Runs a TcpEnd against a listener in the same process over loopback, checking the bytes carried
 * each way, the modem inputs the UART sees and the wording of connect failures. The fixture
 * connects, accepts the peer, then attaches the recording UART under the machine lock, so each of
 * its tests starts on a live line. The connect failures need no fixture, as the constructor itself
 * throws.
 */
#include "line/host/tcp_end.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "line/host/line_error.h"
#include "tests/line/recording_uart.h"
#include "tests/line/transmit_text.h"

namespace line {
namespace {

// A loopback listener on a port the kernel picks.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    // The port was left zero for bind to fill in; getsockname reads the choice back in network
    // byte order.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() {
    closePeer();
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  void accept() { peer_ = ::accept(fd_, nullptr, nullptr); }
  // Clearing peer_ lets the destructor call this again without closing a descriptor number since
  // reused.
  void closePeer() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
  }
  void send(const std::string& bytes) {
    [[maybe_unused]] const ssize_t n = ::send(peer_, bytes.data(), bytes.size(), 0);
  }
  // Comes back short after 10 s of silence, a close or an error, so a caller's comparison fails
  // instead of hanging.
  std::string receive(std::size_t count) {
    std::string got;
    while (got.size() < count) {
      pollfd ready = {peer_, POLLIN, 0};
      if (::poll(&ready, 1, 10'000) <= 0) break;
      char buffer[256];
      const ssize_t n = ::recv(peer_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
  std::uint16_t port_ = 0;
};

class TcpEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel.start();
    // The kernel completes the connect from the listen backlog, so this can return before accept()
    // runs on the same thread.
    end = std::make_unique<TcpEnd>(kernel, "127.0.0.1", listener.port());
    listener.accept();
    std::lock_guard guard(kernel.machineLock());
    end->attach(uart);
  }
  void TearDown() override { end.reset(); }

  runtime::HostKernel kernel;
  RecordingUart uart{kernel};
  Listener listener;
  std::unique_ptr<TcpEnd> end;
};

TEST_F(TcpEndTest, BytesTravelBothWaysAsTheyAre) {
  // The explicit length keeps the trailing NUL. 0xff is telnet's escape byte: one must go out
  // undoubled, and the reply's two must not merge into one.
  const std::string request("Y@\n\xff\0", 5);
  transmitText(kernel, *end, request);
  EXPECT_EQ(listener.receive(request.size()), request);
  const std::string reply("+1.234E+00\r\n\xff\xff", 14);
  listener.send(reply);
  EXPECT_EQ(uart.waitForBytes(reply.size()), reply);
}

TEST_F(TcpEndTest, ModemInputsAreOnWhileConnectedAndOffOnceThePeerHasGone) {
  EXPECT_EQ(uart.inputs(), readyInputs());
  listener.send("last\r\n");
  listener.closePeer();
  EXPECT_TRUE(uart.waitForInputs(ModemInputs{}));
  // What the peer sent before it went still arrives.
  EXPECT_EQ(uart.waitForBytes(6), "last\r\n");
}

TEST(TcpEndConnect, FailuresAreRefusedNamingTheEndAndTheReason) {
  runtime::HostKernel kernel;
  std::uint16_t closedPort = 0;
  {
    Listener gone;  // a port that was just free, and is again
    closedPort = gone.port();
  }
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string message;
  };
  const Case cases[] = {
      {"127.0.0.1", closedPort,
       "tcp:127.0.0.1:" + std::to_string(closedPort) + ": Connection refused"},
      {"no-such-host.invalid", 7000, "tcp:no-such-host.invalid:7000: "},
  };
  for (const Case& c : cases) {
    try {
      TcpEnd end(kernel, c.host, c.port);
      ADD_FAILURE() << c.host << " connected";
    } catch (const LineError& error) {
      // Only the prefix is compared, because the resolver's wording after the second case's colon
      // varies between systems.
      EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message);
    }
  }
}

}  // namespace
}  // namespace line
