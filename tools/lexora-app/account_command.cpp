// Groups `account` (sign in and out against the service), `defaults` (the shared defaults and the
// API-root choice) and `service` (what the local service holds), as the containing app would.
#include <httplib.h>

#include <algorithm>
#include <optional>

#include "lexora/build_settings.h"
#include "platform/defaults/user_defaults.h"
#include "platform/json/json_text.h"
#include "shared/service/core/login.h"
#include "shared/service/core/service_error.h"
#include "shared/service/logger/remote_logger.h"
#include "tools/lexora-app/command.h"

namespace lexora::tools {
namespace {

// Each group's usage text goes to `out` when asked for with `help`, and to `err` when the command
// is wrong.
constexpr const char* kAccountUsage =
    "usage: lexora-app account sign-in --email EMAIL [--service ROOT]\n"
    "       lexora-app account sign-out\n"
    "Signs in against the service (default: the test API root) with a one-time sign-in token and\n"
    "stores the login under \"CurrentLogin\" in the app group's shared defaults.\n";

constexpr const char* kDefaultsUsage =
    "usage: lexora-app defaults show\n"
    "       lexora-app defaults api-root test|production\n"
    "Shows the app group's shared defaults (tokens and keys hidden) or sets \"CurrentAPIRoot\".\n";

constexpr const char* kServiceUsage =
    "usage: lexora-app service queue|requests [--service ROOT]\n"
    "Lists what the local service's queue holds or the requests it received.\n";

// Returns the argument after the first `name`. The loop ends one short of the last argument, so a
// name with nothing after it counts as absent: in {"--email", "x", "--service"} the service is
// none. Writing i + 1 < size() also keeps an empty list from wrapping around, as size() - 1 would.
std::optional<std::string> option(std::span<const std::string> args, std::string_view name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return std::nullopt;
}

// Null means the message has already been written, so callers just return kExitFailed.
std::shared_ptr<platform::UserDefaults> sharedDefaults(ToolContext& context) {
  auto defaults = context.process.device().appGroupDefaults();
  if (!defaults) context.err << "lexora-app: the app group's shared defaults cannot be opened\n";
  return defaults;
}

// Without --service the test API root of the process context is used, so production is reached
// only when named.
std::string serviceRoot(ToolContext& context, std::span<const std::string> args) {
  return option(args, "--service").value_or(std::string(context.process.testApiRoot()));
}

// A clear message for an answer that is JSON but not what the request gets.
void unexpectedShape(ToolContext& context, const std::string& method, const std::string& path) {
  context.err << "lexora-app: the service's answer to " << method << " " << path << " has an unexpected shape\n";
}

// POSTs or GETs JSON; none (with a message) on a transport failure or an answer outside 2xx.
std::optional<Json> call(ToolContext& context, httplib::Client& client, const std::string& method,
                         const std::string& path, const Json& body = nullptr) {
  // The body is sent with a POST only; a GET ignores it.
  auto result = method == "GET" ? client.Get(path) : client.Post(path, platform::jsonText(body), "application/json");
  // No result means no HTTP answer arrived. This has to come first, since status and body exist
  // only on a result.
  if (!result) {
    context.err << "lexora-app: " << method << " " << path << " failed: " << httplib::to_string(result.error())
                << "\n";
    return std::nullopt;
  }
  if (result->status < 200 || result->status > 299) {
    context.err << "lexora-app: " << method << " " << path << " answered " << result->status << "\n";
    return std::nullopt;
  }
  auto json = platform::parseJson(result->body);
  // A body that does not parse comes back as a discarded value. It ends here, so callers receive
  // parsed JSON or none, but its shape is still theirs to check.
  if (json.is_discarded()) {
    context.err << "lexora-app: " << method << " " << path << " answered no JSON\n";
    return std::nullopt;
  }
  return json;
}

// Signs in with three requests: trigger a token, look it up, exchange it for a login. The defaults
// are changed only after the last answer has passed its checks, so a failure before that leaves an
// earlier login in place.
int signIn(ToolContext& context, std::span<const std::string> args) {
  auto email = option(args, "--email");
  if (!email || email->empty()) {
    context.err << kAccountUsage;
    return kExitUsage;
  }
  // Opened before the first request, so an unavailable device ends the command before the service
  // makes a token.
  auto defaults = sharedDefaults(context);
  if (!defaults) return kExitFailed;
  httplib::Client client(serviceRoot(context, args));
  client.set_connection_timeout(5);

  // Only success matters here; the answer's content is not used.
  if (!call(context, client, "POST", "/api/v18/magic_login/trigger/",
            {{"email", *email}, {"redirect", false}, {"is_login_flow", true}})) {
    return kExitFailed;
  }
  // There is no mail here: the local service shows the one-time token it made.
  const std::string listing = "/_control/magic-tokens?email=" + httplib::detail::encode_query_param(*email);
  auto tokens = call(context, client, "GET", listing);
  if (!tokens) return kExitFailed;
  // An answer that is no object and one without the key both give null, and so end in the same
  // message as a list that is no array.
  const Json* list = tokens->is_object() ? valueAtKeyPath(*tokens, "magic_login_tokens") : nullptr;
  if (!list || !list->is_array()) {
    unexpectedShape(context, "GET", listing);
    return kExitFailed;
  }
  std::optional<std::string> token;
  // There is no break, so the last unused token in the listing wins: with one used and then two
  // unused tokens, the third is taken. An entry whose "used" is missing or not a boolean is passed
  // over, not taken for unused.
  for (const auto& t : *list) {
    if (!t.is_object()) continue;
    auto used = t.find("used");
    auto value = t.find("magic_login_token");
    if (used != t.end() && used->is_boolean() && !used->get<bool>() && value != t.end() && value->is_string()) {
      token = value->get<std::string>();
    }
  }
  // Reached with an empty list as well as with one whose tokens are all used.
  if (!token) {
    context.err << "lexora-app: the service made no sign-in token\n";
    return kExitFailed;
  }
  const std::string exchange = "/api/v18/magic_login/exchange/";
  auto answer = call(context, client, "POST", exchange, {{"magic_login_token", *token}});
  if (!answer) return kExitFailed;
  // A login the extensions can use: an object with an account and a usable access token.
  auto access = answer->is_object() ? answer->find("access_token") : answer->end();
  auto account = answer->is_object() ? answer->find("account_id") : answer->end();
  // The order of the tests matters: each iterator is compared with end() before it is
  // dereferenced, and nothing is looked up in an answer that is no object. An empty access token
  // is refused, and so is an account id sent as the text "7" instead of the number.
  if (!answer->is_object() || access == answer->end() || !access->is_string() || access->get<std::string>().empty() ||
      account == answer->end() || !account->is_number_integer()) {
    unexpectedShape(context, "POST", exchange);
    return kExitFailed;
  }

  // Stored as the containing app stores it: the login's keys, the profile under "current_profile".
  auto login = fromJson<Login>(*answer);
  auto stored = storedForm(login);
  // A login without a stored form becomes an invalid-value status, so this case, a failed set and
  // a failed synchronize share the one message below.
  platform::Status status = stored ? defaults->set(kCurrentLoginKey, *stored) : platform::Status::invalidValue();
  if (status.ok()) status = defaults->synchronize();
  if (!status.ok()) {
    context.err << "lexora-app: the login could not be stored: " << status.toString() << "\n";
    return kExitFailed;
  }
  context.out << "signed in as " << *email << " (account " << login.account_id << ")\n";
  return kExitOk;
}

// Works on the device alone: the stored login is removed and no request goes to the service.
int signOut(ToolContext& context) {
  auto defaults = sharedDefaults(context);
  if (!defaults) return kExitFailed;
  // synchronize runs only if the removal succeeded, and both must succeed before "signed out" is
  // printed.
  if (!defaults->remove(kCurrentLoginKey).ok() || !defaults->synchronize().ok()) {
    context.err << "lexora-app: the login could not be removed from " << defaults->file().string() << "\n";
    return kExitFailed;
  }
  context.out << "signed out\n";
  return kExitOk;
}

int runAccount(ToolContext& context, std::span<const std::string> args) {
  // subspan(1) drops the command word, so signIn sees just its options.
  if (!args.empty() && args[0] == "sign-in") return signIn(context, args.subspan(1));
  if (!args.empty() && args[0] == "sign-out") return signOut(context);
  (args.empty() || args[0] != "help" ? context.err : context.out) << kAccountUsage;
  // `help` is a success; no command or an unknown one is a usage error, 2.
  return !args.empty() && args[0] == "help" ? kExitOk : kExitUsage;
}

// Tokens, keys and passwords never reach the screen, whatever kind of value holds them.
void hideSecrets(Json& json) {
  if (json.is_object()) {
    for (auto& [key, value] : json.items()) {
      // The key decides before the value is looked at, so an object or array under a secret key is
      // replaced whole. A null stays visible, which shows that nothing is set there.
      if (isSecretLogKey(key) && !value.is_null()) {
        value = "<hidden>";
      } else {
        hideSecrets(value);
      }
    }
  } else if (json.is_array()) {
    // Array elements have no keys of their own, so each is searched for objects further down.
    for (auto& value : json) hideSecrets(value);
  }
}

int runDefaults(ToolContext& context, std::span<const std::string> args) {
  if (!args.empty() && args[0] == "show") {
    auto defaults = sharedDefaults(context);
    if (!defaults) return kExitFailed;
    // Has to succeed before a value is read, or a failed read could pass for defaults with nothing
    // in them.
    if (!defaults->synchronize().ok()) {
      context.err << "lexora-app: the shared defaults could not be read from " << defaults->file().string() << "\n";
      return kExitFailed;
    }
    Json shown = Json::object();
    // Only these keys are shown, and one that is not set is left out of the output.
    for (const char* key : {"CurrentLogin", "CurrentAPIRoot", "onboarding_user_saved_from_mobile_extension"}) {
      if (auto value = defaults->get(key)) {
        shown[key] = platform::toJson(*value).value_or(Json("<not plain JSON>"));
      }
    }
    // Works on the copy built for display, so the stored values keep their secrets. It must stay
    // ahead of the printing below.
    hideSecrets(shown);
    context.out << defaults->file().string() << "\n" << platform::jsonText(shown, 2) << "\n";
    return kExitOk;
  }
  // Exactly two words are accepted: `api-root` alone, with a third word or with another name falls
  // through to the usage text.
  if (args.size() == 2 && args[0] == "api-root" && (args[1] == "test" || args[1] == "production")) {
    auto defaults = sharedDefaults(context);
    if (!defaults) return kExitFailed;
    // The address itself is stored, not the word "test" or "production", so a later change of the
    // test root does not alter a choice already made.
    auto root = std::string(args[1] == "test" ? context.process.testApiRoot() : build::kProductionApiRoot);
    if (!defaults->set(kCurrentApiRootKey, platform::PlistValue(root)).ok() || !defaults->synchronize().ok()) {
      context.err << "lexora-app: the API root could not be stored\n";
      return kExitFailed;
    }
    context.out << "CurrentAPIRoot = " << root << "\n";
    return kExitOk;
  }
  (args.empty() || args[0] != "help" ? context.err : context.out) << kDefaultsUsage;
  return !args.empty() && args[0] == "help" ? kExitOk : kExitUsage;
}

int runService(ToolContext& context, std::span<const std::string> args) {
  if (!args.empty() && (args[0] == "queue" || args[0] == "requests")) {
    httplib::Client client(serviceRoot(context, args));
    client.set_connection_timeout(5);
    // The command word is also the last part of the path, so `queue` asks for /_control/queue. The
    // check above lets no other words get this far than the two it names.
    auto listing = call(context, client, "GET", "/_control/" + args[0]);
    if (!listing) return kExitFailed;
    context.out << platform::jsonText(*listing, 2) << "\n";
    return kExitOk;
  }
  (args.empty() || args[0] != "help" ? context.err : context.out) << kServiceUsage;
  return !args.empty() && args[0] == "help" ? kExitOk : kExitUsage;
}

}  // namespace

// A const object at namespace scope is local to its file by default. The extern declarations in
// command.h are what let main.cpp link to these three.
const CommandGroup kAccountGroup{"account", "sign in and out against the service", runAccount};
const CommandGroup kDefaultsGroup{"defaults", "show the shared defaults, choose the API root", runDefaults};
const CommandGroup kServiceGroup{"service", "list what the local service received and queued", runService};

}  // namespace lexora::tools
