// The signed-in login that the containing app leaves in the app group's shared defaults (the
// record, its cache and the choice of API root, each in a header of its own), and the process's
// views of them.
#pragma once

#include <memory>
#include <string_view>

#include "platform/defaults/user_defaults.h"
#include "shared/service/core/api_root_switch.h"
#include "shared/service/core/login_record.h"
#include "shared/service/core/login_store.h"

namespace lexora {

// The process-wide views of the installed process context (shared/context/process_context.h).

// The shared defaults on the app group suite "group.com.Lexora.LexoraApp"; null when the suite
// cannot be opened.
std::shared_ptr<platform::UserDefaults> appGroupDefaults();
LoginStore& processLoginStore();
// processLoginStore().current().
std::shared_ptr<const Login> currentLogin();
bool usesTestAPIRoot();
// The test API root of this process.
std::string_view testApiRoot();

}  // namespace lexora
