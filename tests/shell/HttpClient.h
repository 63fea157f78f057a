#pragma once

// A small blocking HTTP(S) client for the tests: one request per connection, loopback only.

#include <utility>  // before Boost.Asio, which uses std::exchange

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <string>

namespace ShellTest {

struct HttpReply {
  int status = 0;
  std::string body;
};

inline HttpReply HttpCall(std::uint16_t port, const std::string& method, const std::string& target,
                          const std::string& body = {}, const std::string* caPem = nullptr) {
  namespace net = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  net::io_context ioc;
  net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
  http::request<http::string_body> request{http::string_to_verb(method), target, 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::content_type, "application/json");
  request.body() = body;
  // Sets the content length from the body, so it has to come after the body is assigned.
  request.prepare_payload();
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  if (caPem == nullptr) {
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(endpoint);
    http::write(stream, request);
    http::read(stream, buffer, response);
  } else {
    net::ssl::context tls(net::ssl::context::tls_client);
    tls.add_certificate_authority(net::buffer(*caPem));
    // With verify_peer the handshake fails unless the server's chain leads to the given authority.
    tls.set_verify_mode(net::ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, tls);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(stream).connect(endpoint);
    stream.handshake(net::ssl::stream_base::client);
    http::write(stream, request);
    http::read(stream, buffer, response);
  }
  return {static_cast<int>(response.result_int()), response.body()};
}

}  // namespace ShellTest
