// Reading HTTP/1.1 requests from the bytes a client sends, with the server's limits: headers up
// to 8 KiB, bodies up to 16 KiB, and no more than 8 KiB held back unparsed at any time (a chunk
// line or a trailer that never ends). Beast's parser underneath; only the HTTP layer and the
// fuzzer include this header.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/base/http_message.hpp"

namespace tarvex::server::net {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;

inline constexpr std::size_t kMaxHeaderBytes = 8 * 1024;

class RequestReader {
 public:
  enum class State { NeedMore, Done, Failed };

  RequestReader();

  // Feeds received bytes; `used` tells how many were taken (the rest belong to the next read or
  // the next request, and the caller keeps them). After Done the request is ready; after
  // Failed, failure_status() says what to answer before closing. More than kMaxHeaderBytes
  // left untaken while the request is unfinished fails it: the parser waits for a line end that
  // an attacker need never send.
  State feed(std::string_view bytes, std::size_t& used);
  // The client closed its side: a request in progress can no longer complete.
  void finish();

  unsigned failure_status() const { return failure_status_; }
  BeastRequest& request() { return parser_->get(); }

 private:
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  unsigned failure_status_ = 400;
};

// The fields the account API needs.
base::HttpRequest to_http_request(const BeastRequest& request);

}  // namespace tarvex::server::net
