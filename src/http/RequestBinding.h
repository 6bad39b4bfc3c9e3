// Takes a route's inputs from the request (a JSON body, an integer id route value) before its handler
// runs; every failure is answered here with an empty 400 or 415 and logged at debug level.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "common/JsonContract.h"
#include "http/DiagnosticLog.h"
#include "http/HttpMessage.h"
#include "http/RouteTable.h"

namespace corvith::RequestBinding {

// "application/json" or any type whose subtype ends in "+json", parameters allowed, ignoring case.
bool IsJsonMediaType(std::string_view contentType);

// The request's body as parsed JSON, or the failure answer (415, 400) already logged.
std::variant<boost::json::value, HttpResponse> ReadJsonBody(const HttpRequest& request, std::string_view parameterType,
                                                            std::string_view parameterName, const DiagnosticLog& log);

// Binds the JSON body into a T: names ignoring case, numbers also from strings, missing members at defaults.
template <Json::Described T>
std::variant<T, HttpResponse> Body(const HttpRequest& request, std::string_view parameterName, const DiagnosticLog& log);

// The signed 64-bit route value `name`; empty (and logged) when it is not such a number.
std::optional<std::int64_t> RouteId(const RouteValues& values, std::string_view name, const DiagnosticLog& log);

// Logs the failure to read a body into its record (wrong member type, number out of range).
void LogInvalidBody(const DiagnosticLog& log, std::string_view parameterType, std::string_view parameterName);

template <Json::Described T>
std::variant<T, HttpResponse> Body(const HttpRequest& request, std::string_view parameterName, const DiagnosticLog& log) {
  auto json = ReadJsonBody(request, kContractName<T>, parameterName, log);
  if (auto* failure = std::get_if<HttpResponse>(&json)) return std::move(*failure);
  T record{};
  try {
    Json::Read(std::get<boost::json::value>(json), record, JsonReadRules{.NumbersFromStrings = true});
  } catch (const JsonContractError&) {
    LogInvalidBody(log, kContractName<T>, parameterName);
    return HttpResponse::Empty(400);
  }
  return record;
}

}  // namespace corvith::RequestBinding
