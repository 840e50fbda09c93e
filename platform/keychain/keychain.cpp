/*
 * Runs the add, query, update and remove calls on a folder's item list. Each call first asks
 * injectedStatus() for a forced answer, then checks its arguments, and only then opens an
 * ItemFile, so a refused call touches no file. The changing calls keep one exclusive ItemFile from
 * load() through store(), so their checks hold for the list they write. Queries, updates and
 * removals pick items through visible(), while sameIdentity() decides what counts as a duplicate.
 * The object's mutex covers only the injected statuses.
 */
#include "platform/keychain/keychain.h"

#include <algorithm>
#include <utility>

#include "platform/keychain/item_file.h"

namespace lexora::platform {
namespace {

using keychain_internal::ItemFile;

template <typename T>
bool matchesIfGiven(const std::optional<T>& wanted, const T& actual) {
  return !wanted || *wanted == actual;
}

// Serves attributes an item may lack. A wanted value never equals an absent one, so a query for
// label "a" passes over an item without a label, and no query can ask for the absence itself.
template <typename T>
bool matchesIfGiven(const std::optional<T>& wanted, const std::optional<T>& actual) {
  return !wanted || wanted == actual;
}

// Every attribute the query gives must match; the access group is checked by the caller.
bool matches(const KeychainItem& item, const KeychainAttributes& query) {
  return matchesIfGiven(query.item_class, item.item_class) &&
         matchesIfGiven(query.application_tag, item.application_tag) &&
         matchesIfGiven(query.accessibility, item.accessibility) &&
         matchesIfGiven(query.label, item.label) &&
         matchesIfGiven(query.key_size_in_bits, item.key_size_in_bits) &&
         matchesIfGiven(query.value_data, item.value_data);
}

bool sameIdentity(const KeychainItem& a, const KeychainItem& b) {
  return a.item_class == b.item_class && a.application_tag == b.application_tag &&
         a.access_group == b.access_group;
}

// Whether a changed item now shares its identity with any other item.
bool holdsDuplicates(const std::vector<KeychainItem>& items, const std::vector<bool>& changed) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!changed[i]) continue;
    // Starts at 0, not i + 1, because a changed item may collide with an unchanged one before it:
    // with only item 1 changed, the pair is met as i = 1, j = 0.
    for (std::size_t j = 0; j < items.size(); ++j) {
      if (j != i && sameIdentity(items[i], items[j])) return true;
    }
  }
  return false;
}

// An absent attribute keeps the item's value, so a change can replace a label but not clear it.
// The class is not applied here; update() turns down changes that carry one.
void applyChanges(KeychainItem& item, const KeychainAttributes& changes) {
  if (changes.application_tag) item.application_tag = *changes.application_tag;
  if (changes.access_group) item.access_group = *changes.access_group;
  if (changes.accessibility) item.accessibility = *changes.accessibility;
  if (changes.label) item.label = *changes.label;
  if (changes.key_size_in_bits) item.key_size_in_bits = *changes.key_size_in_bits;
  if (changes.value_data) item.value_data = *changes.value_data;
}

}  // namespace

// The original code travels along as the detail, which keeps codes apart that share a Status code.
// An unlisted code such as -1 becomes failed, with detail -1 and, without a message, the text
// "keychain status -1". A message given with errSecSuccess is dropped.
Status keychainStatus(OSStatus status, std::string message) {
  using Code = Status::Code;
  Code code = Code::failed;
  switch (status) {
    case errSecSuccess: return Status::success();
    case errSecItemNotFound: code = Code::notFound; break;
    case errSecDuplicateItem: code = Code::alreadyExists; break;
    case errSecParam: code = Code::invalidValue; break;
    case errSecIO: code = Code::ioError; break;
    case errSecNotAvailable: code = Code::unavailable; break;
    case errSecInteractionNotAllowed:
    case errSecMissingEntitlement: code = Code::denied; break;
    case errSecDecode: code = Code::unreadable; break;
    default: break;
  }
  if (message.empty()) message = "keychain status " + std::to_string(status);
  return Status(code, std::move(message), status);
}

OSStatus osStatus(const Status& status) { return status.ok() ? errSecSuccess : status.detail(); }

Keychain::Keychain(std::filesystem::path folder, std::vector<std::string> access_groups)
    : folder_(std::move(folder)), access_groups_(std::move(access_groups)) {}

Status Keychain::add(const KeychainAttributes& attributes) {
  if (auto injected = injectedStatus(Operation::Add, attributes)) return keychainStatus(*injected);
  if (!attributes.item_class) return keychainStatus(errSecParam, "the call lacks the item class, or changes it");
  if (access_groups_.empty()) return keychainStatus(errSecMissingEntitlement, "the access group is not granted to this process");
  // value_or() evaluates front() even when the call names a group, so the check for an empty group
  // list has to come first.
  const std::string group = attributes.access_group.value_or(access_groups_.front());
  if (!mayAccess(group)) return keychainStatus(errSecMissingEntitlement, "the access group is not granted to this process");

  KeychainItem item;
  item.item_class = *attributes.item_class;
  item.application_tag = attributes.application_tag.value_or(Bytes{});
  item.access_group = group;
  item.accessibility = attributes.accessibility.value_or(Accessibility::WhenUnlocked);
  item.label = attributes.label;
  item.key_size_in_bits = attributes.key_size_in_bits;
  item.value_data = attributes.value_data.value_or(Bytes{});

  ItemFile file(folder_, FileLock::Mode::exclusive);
  std::vector<KeychainItem> items;
  if (Status status = file.load(&items); !status.ok()) return status;
  for (const KeychainItem& existing : items) {
    if (sameIdentity(existing, item)) return keychainStatus(errSecDuplicateItem, "an item of that class, tag and access group exists");
  }
  items.push_back(std::move(item));
  return file.store(items);
}

KeychainResult Keychain::copyMatching(const KeychainQuery& query) {
  if (auto injected = injectedStatus(Operation::CopyMatching, query.attributes)) return {keychainStatus(*injected), {}};
  if (!query.attributes.item_class) return {keychainStatus(errSecParam, "the query lacks the item class"), {}};

  ItemFile file(folder_, FileLock::Mode::shared);
  std::vector<KeychainItem> items;
  if (Status status = file.load(&items); !status.ok()) return {status, {}};
  KeychainResult result;
  for (KeychainItem& item : items) {
    if (!visible(item, query.attributes)) continue;
    // Dropped only after visible(), which may compare the value data. The list is this call's own
    // copy, so the stored item keeps its data.
    if (!query.return_data) item.value_data.reset();
    result.items.push_back(std::move(item));
    if (query.match_limit == MatchLimit::One) break;
  }
  if (result.items.empty()) result.status = keychainStatus(errSecItemNotFound, "no item matches");
  return result;
}

Status Keychain::update(const KeychainAttributes& query, const KeychainAttributes& changes) {
  if (auto injected = injectedStatus(Operation::Update, query)) return keychainStatus(*injected);
  if (!query.item_class || changes.item_class) return keychainStatus(errSecParam, "the call lacks the item class, or changes it");
  // Without this check an update could move items into a group this process cannot access.
  if (changes.access_group && !mayAccess(*changes.access_group)) return keychainStatus(errSecMissingEntitlement, "the access group is not granted to this process");

  ItemFile file(folder_, FileLock::Mode::exclusive);
  std::vector<KeychainItem> items;
  if (Status status = file.load(&items); !status.ok()) return status;
  std::vector<bool> changed(items.size(), false);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Each item is matched before its own change and then flagged, since afterwards it may no
    // longer fit the query.
    if (!visible(items[i], query)) continue;
    applyChanges(items[i], changes);
    changed[i] = true;
  }
  if (std::find(changed.begin(), changed.end(), true) == changed.end()) return keychainStatus(errSecItemNotFound, "no item matches");
  // Checked on the finished list, before anything is stored. If two matching items differ only in
  // their tag and the change gives both the same tag, the call ends here and the file stays as it
  // was.
  if (holdsDuplicates(items, changed)) return keychainStatus(errSecDuplicateItem, "an item of that class, tag and access group exists");
  return file.store(items);
}

Status Keychain::remove(const KeychainAttributes& query) {
  if (auto injected = injectedStatus(Operation::Delete, query)) return keychainStatus(*injected);
  if (!query.item_class) return keychainStatus(errSecParam, "the call lacks the item class, or changes it");

  ItemFile file(folder_, FileLock::Mode::exclusive);
  std::vector<KeychainItem> items;
  if (Status status = file.load(&items); !status.ok()) return status;
  const auto removed = std::erase_if(items, [&](const KeychainItem& item) { return visible(item, query); });
  if (removed == 0) return keychainStatus(errSecItemNotFound, "no item matches");
  return file.store(items);
}

void Keychain::failNext(Operation operation, OSStatus status) {
  std::lock_guard lock(mutex_);
  queued_statuses_[operation].push_back(status);
}

void Keychain::setStatusHook(StatusHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

// Queued statuses go first, oldest first, and the hook is not asked for a call that takes one.
// After failNext(Add, -36) and failNext(Add, -25308), two adds answer those codes in turn and the
// third goes to the hook. A queued errSecSuccess also ends the call, with ok and nothing done.
std::optional<OSStatus> Keychain::injectedStatus(Operation operation, const KeychainAttributes& attributes) {
  StatusHook hook;
  {
    std::lock_guard lock(mutex_);
    auto queued = queued_statuses_.find(operation);
    if (queued != queued_statuses_.end() && !queued->second.empty()) {
      const OSStatus status = queued->second.front();
      queued->second.pop_front();
      return status;
    }
    hook = hook_;
  }
  // Called without the lock, so a hook may itself queue statuses or replace the hook.
  if (hook) return hook(operation, attributes);
  return std::nullopt;
}

bool Keychain::mayAccess(const std::string& group) const {
  return std::find(access_groups_.begin(), access_groups_.end(), group) != access_groups_.end();
}

// The granted groups are checked whatever the query says, so naming a foreign group finds nothing
// and ends in errSecItemNotFound, not errSecMissingEntitlement.
bool Keychain::visible(const KeychainItem& item, const KeychainAttributes& query) const {
  return mayAccess(item.access_group) && matchesIfGiven(query.access_group, item.access_group) &&
         matches(item, query);
}

}  // namespace lexora::platform
