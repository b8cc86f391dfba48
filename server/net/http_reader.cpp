#include "server/net/http_reader.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace tarvex::server::net {

namespace http = boost::beast::http;

namespace {

// The untaken bytes of a chunked body start at a chunk line (after the CRLF that ends the chunk
// before); a last chunk ("0", any extension, CRLF) there means the rest is the trailer, which
// is header fields.
bool in_trailer(std::string_view pending) {
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);  // the end of the chunk before
  const auto line_end = pending.find("\r\n");
  if (line_end == std::string_view::npos) return false;
  const std::string_view size = pending.substr(0, pending.find_first_of(";\r"));
  return !size.empty() && size.find_first_not_of('0') == std::string_view::npos;
}

}  // namespace

RequestReader::RequestReader() {
  parser_.emplace();
  parser_->header_limit(kMaxHeaderBytes);
  parser_->body_limit(base::kMaxBodyBytes);
  parser_->eager(true);
}

RequestReader::State RequestReader::feed(std::string_view bytes, std::size_t& used) {
  used = 0;
  while (!parser_->is_done()) {
    boost::beast::error_code ec;
    const std::size_t n =
        parser_->put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    if (ec && ec != http::error::need_more) {
      failure_status_ = ec == http::error::body_limit     ? 413
                        : ec == http::error::header_limit ? 431
                                                          : 400;
      return State::Failed;
    }
    if (ec || n == 0) {
      const std::string_view pending = bytes.substr(used);
      if (pending.size() <= kMaxHeaderBytes) return State::NeedMore;
      failure_status_ = !parser_->is_header_done() || in_trailer(pending) ? 431 : 400;
      return State::Failed;
    }
  }
  return State::Done;
}

void RequestReader::finish() {
  boost::beast::error_code ec;
  parser_->put_eof(ec);
}

base::HttpRequest to_http_request(const BeastRequest& request) {
  base::HttpRequest out;
  switch (request.method()) {
    case http::verb::get:
      out.method = base::Method::Get;
      break;
    case http::verb::post:
      out.method = base::Method::Post;
      break;
    case http::verb::put:
      out.method = base::Method::Put;
      break;
    default:
      out.method = base::Method::Other;
      break;
  }
  out.target = std::string(request.target());
  const auto auth = request.find(http::field::authorization);
  if (auth != request.end()) out.authorization = std::string(auth->value());
  out.body = request.body();
  return out;
}

}  // namespace tarvex::server::net
