/*
 * Reads handler inputs out of a request and logs a debug event for each failure. ReadJsonBody
 * checks the content type, then presence, syntax and null, and returns either the parsed value or
 * a finished response. The Body template builds on it and reports a value that does not fit its
 * record through LogInvalidBody, so bad syntax and bad members share one event. RouteId returns an
 * empty optional instead and leaves the response to its caller.
 */
#include "http/RequestBinding.h"

#include <string>

#include "common/Text.h"

namespace corvith::RequestBinding {
namespace {

constexpr std::string_view kCategory = "Corvith.Web.RequestBinding";

void LogBindingEvent(const DiagnosticLog& log, int id, std::string_view name, const std::string& message) {
  log.Write(LogLevel::Debug, kCategory, id, name, message);
}

}  // namespace

bool IsJsonMediaType(std::string_view contentType) {
  // Parameters are cut off before comparing: "Application/JSON; charset=utf-8" becomes
  // "application/json". Without a semicolon, find gives npos and the whole text is kept.
  const std::string mediaType = Text::ToLowerInvariant(Text::Trim(contentType.substr(0, contentType.find(';'))));
  const auto slash = mediaType.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == mediaType.size()) return false;
  if (mediaType == "application/json") return true;
  // Only the subtype's ending counts here, so "application/problem+json" passes and "text/plain"
  // does not.
  const std::string_view subtype = std::string_view(mediaType).substr(slash + 1);
  return subtype.size() >= 5 && subtype.ends_with("+json");
}

void LogInvalidBody(const DiagnosticLog& log, std::string_view parameterType, std::string_view parameterName) {
  LogBindingEvent(log, 2, "InvalidJsonRequestBody",
                  "Failed to read parameter \"" + std::string(parameterType) + " " + std::string(parameterName) +
                      "\" from the request body as JSON.");
}

std::variant<boost::json::value, HttpResponse> ReadJsonBody(const HttpRequest& request, std::string_view parameterType,
                                                            std::string_view parameterName, const DiagnosticLog& log) {
  // The content type matters only when there is a body: a request without one gets 400 below,
  // while a body of the wrong type gets 415 before any parsing.
  if (request.HasBody) {
    const std::string* contentType = request.Header("Content-Type");
    if (!contentType || !IsJsonMediaType(*contentType)) {
      LogBindingEvent(log, 6, "UnexpectedContentType",
                      "Expected a supported JSON media type but got \"" + (contentType ? *contentType : "(none)") + "\".");
      return HttpResponse::Empty(415);
    }
  }
  auto noBody = [&] {
    LogBindingEvent(log, 5, "ImplicitBodyNotProvided",
                    "Implicit body inferred for parameter \"" + std::string(parameterName) +
                        "\" but no body was provided. Did you mean to use a Service instead?");
    return HttpResponse::Empty(400);
  };
  // HasBody and Body are tested separately, so a request flagged as having a body but holding no
  // bytes also counts as having none.
  if (!request.HasBody || request.Body.empty()) return noBody();
  boost::json::value json;
  try {
    json = Json::Parse(request.Body);
  } catch (const JsonContractError&) {
    LogInvalidBody(log, parameterType, parameterName);
    return HttpResponse::Empty(400);
  }
  // A literal null parses correctly but is treated like a missing body, so callers never receive a
  // JSON null.
  if (json.is_null()) return noBody();
  return json;
}

std::optional<std::int64_t> RouteId(const RouteValues& values, std::string_view name, const DiagnosticLog& log) {
  const std::string* text = values.Find(name);
  // A missing route value and one that is not a number both end as an empty id; the log then shows
  // "" for the missing one.
  auto id = text ? Text::ParseInteger(*text, INT64_MIN, INT64_MAX) : std::nullopt;
  if (!id) {
    LogBindingEvent(log, 3, "ParameterBindingFailed",
                    "Failed to bind parameter \"long " + std::string(name) + "\" from \"" + (text ? *text : "") + "\".");
  }
  return id;
}

}  // namespace corvith::RequestBinding
