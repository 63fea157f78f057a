// Bytes from the server are outside input. A loopback server answers the opening handshake and
// then sends the input as the raw frame stream, then ends its side of the connection. The
// connection's channel must read it through the real client (frames, fragments, control and close
// frames), hand every message to the envelope parser and the dispatch, and always finish with one
// close event, however the stream is cut.

#include <openssl/sha.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "korvel/client/KorvelWebSocket.h"
#include "korvel/common/Base64.h"
#include "korvel/engine/Debug.h"
#include "korvel/sdk/Sdk.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace Korvel::Sdk;

class Discard : public IGameConsole {
 public:
  void Log(const LogValue&) override {}
};

using Korvel::Fuzz::Check;

std::string AcceptKey(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return Korvel::Base64::Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Runs a blocking socket call again when a signal cut it short (libFuzzer's timer sends them).
template <class Call>
void Retrying(Call call) {
  boost::system::error_code error;
  do {
    error.clear();
    call(error);
  } while (error == asio::error::interrupted);
  Check(!error);
}

// The client's "Sec-WebSocket-Key" header, read from its upgrade request.
std::string ReadUpgradeKey(tcp::socket& socket) {
  asio::streambuf request;
  Retrying([&](boost::system::error_code& error) { asio::read_until(socket, request, "\r\n\r\n", error); });
  std::istream lines(&request);
  std::string line;
  const std::string name = "sec-websocket-key:";
  while (std::getline(lines, line)) {
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind(name, 0) != 0) continue;
    std::string value = line.substr(name.size());
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
  }
  std::abort();  // the client always sends one
}

struct Setup {
  asio::io_context context;
  tcp::acceptor acceptor{context, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::shared_ptr<KorvelWebSocket> channel = std::make_shared<KorvelWebSocket>();
  // Held here too: the listener table's nodes come from TBB's allocator, which the leak checker
  // does not scan.
  std::shared_ptr<ListenCommand> listener;
  int opened = 0;
  int closed = 0;

  Setup() {
    Engine::Debug::SetEcho(nullptr);
    KorvelSetting::GameGameConsole = std::make_shared<Discard>();
    KorvelSetting::Url = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/websocket";
    RequestExpiry::SetManual(true);
    listener = ListenCommand::Of(65538, [](const ResponseResultPtr& result) {
      try {
        (void)result->GetString();
      } catch (const InvalidProtocolBufferError&) {
      } catch (const Korvel::InvalidCastError&) {
      }
      (void)result->GetErrorInfo();
    });
    channel->OnOpen += [this](KorvelWebSocket::Client&, const auto&) { ++opened; };
    channel->OnClose += [this](KorvelWebSocket::Client&, const auto&) { ++closed; };
    channel->OnMessage += [](const ExternalMessagePtr& message) { (void)message->ToByteArray(); };
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  setup.opened = 0;
  setup.closed = 0;
  setup.channel->Prepare();

  tcp::socket server(setup.context);
  Retrying([&](boost::system::error_code& error) { setup.acceptor.accept(server, error); });
  std::string stream =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      AcceptKey(ReadUpgradeKey(server)) + "\r\n\r\n";
  stream.append(reinterpret_cast<const char*>(data), size);
  std::size_t sent = 0;
  Retrying([&](boost::system::error_code& error) {
    sent += asio::write(server, asio::buffer(stream.data() + sent, stream.size() - sent), error);
  });
  server.shutdown(tcp::socket::shutdown_send);

  // The stream has an end, so the client must come to its close event; far within the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::shared_ptr<KorvelWebSocket::Client> client = setup.channel->Socket();
  while (!client->Finished()) {
    Check(std::chrono::steady_clock::now() < deadline);
    client->WaitForEvents(std::chrono::milliseconds(100));
    setup.channel->DispatchMessageQueue();
  }
  Check(setup.opened == 1);
  Check(setup.closed == 1);
  Check(client->State() == Korvel::WebSocket::ReadyState::Closed);
  return 0;
}
