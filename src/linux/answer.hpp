// The one shape of an outcome that ends up with the page: a JSON value (null when
// there is none) or an error text that reaches the page unchanged. The system layer
// answers in it too, so no operation needs a result type of its own that is only
// translated into this one.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace sunhollow {

using Json = nlohmann::ordered_json;

class Answer {
 public:
  static Answer value(Json v = nullptr) { return Answer(true, std::move(v), {}); }
  static Answer error(std::string text) { return Answer(false, nullptr, std::move(text)); }

  bool ok() const { return ok_; }
  const Json& json() const { return value_; }
  const std::string& error_text() const { return error_; }
  // The success text, or the error text: what the page is shown either way.
  std::string text() const {
    if (!ok_) return error_;
    return value_.is_string() ? value_.get<std::string>() : value_.dump();
  }

 private:
  Answer(bool ok, Json v, std::string e) : ok_(ok), value_(std::move(v)), error_(std::move(e)) {}
  bool ok_;
  Json value_;
  std::string error_;
};

}  // namespace sunhollow
