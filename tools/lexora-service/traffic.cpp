/*
 * Decides which injected fault a request meets, parks requests at named gates and logs requests
 * with their outcomes. parseFaultRule checks control JSON and yields a rule, FaultTable hands out
 * copies of it until its count is used up, and a taken rule's gate name is the kind of key
 * GateTable::hold waits on. RequestJournal works in two steps: record() returns a number that
 * finish() later needs to fill in the outcome. Each table has its own mutex, and no method here
 * holds two of them at once.
 */
#include "tools/lexora-service/traffic.h"

#include <algorithm>
#include <utility>

namespace lexora::tools {

using OrderedJson = nlohmann::ordered_json;

bool FaultRule::matches(std::string_view requestMethod, std::string_view requestPath) const {
  if (method && *method != requestMethod) return false;
  if (!path.empty() && path.back() == '*') {
    std::string_view prefix(path.data(), path.size() - 1);
    return requestPath.substr(0, prefix.size()) == prefix;
  }
  return requestPath == path;
}

// A rule may combine several effects, so the order of the tests decides the name: a gate with a
// status is listed as "status", and "delay" is what remains when nothing else is set.
const char* FaultRule::kind() const {
  if (drop) return "drop";
  if (status) return "status";
  if (gate) return "gate";
  return "delay";
}

// Stops at the first problem and returns its text. For most optional keys null counts as missing,
// so the rule keeps its default.
std::variant<FaultRule, std::string> parseFaultRule(const nlohmann::json& json) {
  if (!json.is_object()) return std::string("expected a JSON object");
  FaultRule rule;
  auto path = json.find("path");
  if (path == json.end() || !path->is_string() || path->get<std::string>().empty() ||
      path->get<std::string>().front() != '/') {
    return std::string("\"path\" must be a path that begins with \"/\"");
  }
  rule.path = path->get<std::string>();
  if (rule.path.starts_with("/_control/")) return std::string("the control API takes no faults");

  if (auto m = json.find("method"); m != json.end() && !m->is_null()) {
    if (!m->is_string() || m->get<std::string>().empty()) return std::string("\"method\" must be a method name");
    rule.method = m->get<std::string>();
  }
  if (auto c = json.find("count"); c != json.end() && !c->is_null()) {
    // The range is checked on the 64-bit value, before the cast to int could cut it. A number
    // written as 2.0 is refused, since JSON parsing makes it a float.
    if (!c->is_number_integer() || c->get<std::int64_t>() < 1 || c->get<std::int64_t>() > 1'000'000) {
      return std::string("\"count\" must be a whole number from 1");
    }
    rule.count = static_cast<int>(c->get<std::int64_t>());
  }
  if (auto d = json.find("delay_ms"); d != json.end() && !d->is_null()) {
    if (!d->is_number_integer() || d->get<std::int64_t>() < 0 || d->get<std::int64_t>() > 600'000) {
      return std::string("\"delay_ms\" must be a whole number of milliseconds, at most 600000");
    }
    rule.delay = std::chrono::milliseconds(d->get<std::int64_t>());
  }
  if (auto s = json.find("status"); s != json.end() && !s->is_null()) {
    if (!s->is_number_integer() || s->get<std::int64_t>() < 100 || s->get<std::int64_t>() > 599) {
      return std::string("\"status\" must be an HTTP status from 100 to 599");
    }
    rule.status = static_cast<int>(s->get<std::int64_t>());
  }
  // Unlike the keys above, an explicit null is kept here: it becomes a body of JSON null, and
  // therefore needs a status as well.
  if (auto b = json.find("body"); b != json.end()) rule.body = OrderedJson(*b);
  if (auto t = json.find("body_text"); t != json.end()) {
    if (!t->is_string()) return std::string("\"body_text\" must be a string");
    rule.bodyText = t->get<std::string>();
  }
  if (auto d = json.find("drop"); d != json.end() && !d->is_null()) {
    if (!d->is_boolean()) return std::string("\"drop\" must be true or false");
    rule.drop = d->get<bool>();
  }

  if (auto g = json.find("gate"); g != json.end() && !g->is_null()) {
    bool valid = g->is_string() && !g->get<std::string>().empty() && g->get<std::string>().size() <= 64;
    if (valid) {
      for (char c : g->get<std::string>()) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        valid = valid && plain;
      }
    }
    if (!valid) return std::string("\"gate\" must be 1 to 64 letters, digits, '-' or '_'");
    rule.gate = g->get<std::string>();
  }

  // The rules between keys come last, when every key has been read, so the order of keys in the
  // JSON does not matter.
  if (rule.drop && rule.status) return std::string("\"drop\" and \"status\" exclude each other");
  if ((rule.body || rule.bodyText) && !rule.status) return std::string("a body needs a \"status\"");
  if (rule.body && rule.bodyText) return std::string("give \"body\" or \"body_text\", not both");
  // Such a rule would use up its count without any effect. "drop": false counts as not given here.
  if (!rule.drop && !rule.status && !rule.gate && rule.delay.count() == 0) {
    return std::string("give \"status\", \"drop\", \"gate\" or a \"delay_ms\" above 0");
  }
  return rule;
}

void FaultTable::add(FaultRule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

std::optional<FaultRule> FaultTable::take(std::string_view method, std::string_view path) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(rules_.begin(), rules_.end(), [&](const FaultRule& r) { return r.matches(method, path); });
  if (it == rules_.end()) return std::nullopt;
  // Copied before the countdown because erase() destroys the rule. The copy holds the count before
  // this use: with count 2 the takes return 2, then 1, and the second removes the rule.
  FaultRule taken = *it;
  if (--it->count == 0) rules_.erase(it);
  return taken;
}

void FaultTable::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

OrderedJson FaultTable::listing() const {
  std::lock_guard lock(mutex_);
  OrderedJson list = OrderedJson::array();
  for (const auto& r : rules_) {
    list.push_back(OrderedJson{{"path", r.path},
                               {"method", r.method ? OrderedJson(*r.method) : OrderedJson(nullptr)},
                               {"remaining", r.count},
                               {"kind", r.kind()},
                               {"delay_ms", r.delay.count()},
                               {"status", r.status ? OrderedJson(*r.status) : OrderedJson(nullptr)},
                               {"gate", r.gate ? OrderedJson(*r.gate) : OrderedJson(nullptr)}});
  }
  return OrderedJson{{"faults", std::move(list)}};
}

// Returns true when the gate opened, was reset or the limit ran out; false means stop() was
// called, even if the gate opened too.
bool GateTable::hold(const std::string& name, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  Gate& gate = gates_[name];
  // Remembered so that reset() can release this request although it leaves the gate closed: the
  // waiter sees the number change, whatever `open` says by the time it wakes.
  std::uint64_t generation = gate.generation;
  ++gate.held;
  changed_.notify_all();
  // The condition is tested before the first wait, so an open gate lets the request pass at once.
  // The mutex is free during the wait, which lets open(), reset() and listing() run and show the
  // request as held.
  changed_.wait_for(lock, limit, [&] { return stopping_ || gate.open || gate.generation != generation; });
  --gate.held;
  changed_.notify_all();
  return !stopping_;
}

// Creates the gate when no request has named it yet, so a gate can be opened ahead of the requests
// that will reach it.
void GateTable::open(const std::string& name) {
  std::lock_guard lock(mutex_);
  gates_[name].open = true;
  changed_.notify_all();
}

void GateTable::reset() {
  std::lock_guard lock(mutex_);
  // Gates are closed but not erased, because waiting hold() calls still refer to them and must
  // count themselves out of `held`.
  for (auto& [n, gate] : gates_) {
    gate.open = false;
    ++gate.generation;
  }
  changed_.notify_all();
}

void GateTable::stop() {
  std::lock_guard lock(mutex_);
  // Nothing sets this back, reset() included, so each later hold() returns false without waiting.
  stopping_ = true;
  changed_.notify_all();
}

OrderedJson GateTable::listing() const {
  std::lock_guard lock(mutex_);
  OrderedJson list = OrderedJson::array();
  for (const auto& [n, gate] : gates_) {
    list.push_back(OrderedJson{{"name", n}, {"held", gate.held}, {"open", gate.open}});
  }
  return OrderedJson{{"gates", std::move(list)}};
}

std::int64_t RequestJournal::record(OrderedJson entry) {
  std::lock_guard lock(mutex_);
  std::int64_t seq = nextSeq_++;
  // "seq" goes in first because ordered JSON keeps insertion order. "status" and "fault" are set
  // after the caller's keys, so they start as null whatever the entry brought along.
  OrderedJson numbered{{"seq", seq}};
  for (auto& item : entry.items()) numbered[item.key()] = std::move(item.value());
  numbered["status"] = nullptr;
  numbered["fault"] = nullptr;
  entries_.push_back(std::move(numbered));
  return seq;
}

void RequestJournal::finish(std::int64_t seq, std::optional<int> status, std::optional<std::string> fault) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const OrderedJson& e) { return e["seq"] == seq; });
  if (it == entries_.end()) return;  // cleared meanwhile
  (*it)["status"] = status ? OrderedJson(*status) : OrderedJson(nullptr);
  (*it)["fault"] = fault ? OrderedJson(*fault) : OrderedJson(nullptr);
}

// The numbering goes on after a clear. If it restarted, a late finish() for a forgotten request
// could write its outcome into a new entry with the same number.
void RequestJournal::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

OrderedJson RequestJournal::listing() const {
  std::lock_guard lock(mutex_);
  return OrderedJson{{"requests", entries_}};
}

}  // namespace lexora::tools
