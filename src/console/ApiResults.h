// The result kinds that handlers return, written the API's way (compact camelCase JSON).
#pragma once

#include <string>
#include <string_view>

#include "common/JsonContract.h"
#include "http/HttpMessage.h"

namespace corvith::Results {

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

template <class T>
HttpResponse Json(const T& value, int status = 200) {
  HttpResponse response{status, {{"Content-Type", kJsonContentType}}, Json::ToText(value, JsonStyles::Api)};
  return response;
}

inline HttpResponse Ok() { return HttpResponse::Empty(200); }
inline HttpResponse Unauthorized() { return HttpResponse::Empty(401); }
inline HttpResponse NotFound() { return HttpResponse::Empty(404); }
// Messages travel as a single JSON string.
inline HttpResponse BadRequest(std::string_view message) { return Json(std::string(message), 400); }
inline HttpResponse NotFound(std::string_view message) { return Json(std::string(message), 404); }
inline HttpResponse Conflict(std::string_view message) { return Json(std::string(message), 409); }

// 302 with the path unchanged in Location (relative, such as "/login.html").
inline HttpResponse Redirect(std::string path) {
  HttpResponse response = HttpResponse::Empty(302);
  response.AddHeader("Location", std::move(path));
  return response;
}

inline HttpResponse File(std::string bytes, std::string contentType) {
  return HttpResponse{200, {{"Content-Type", std::move(contentType)}}, std::move(bytes)};
}

}  // namespace corvith::Results
