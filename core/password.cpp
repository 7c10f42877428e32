#include "core/password.h"

#include "core/linefile.h"
#include "core/settings.h"

namespace isopow {

void LoadPassword() { Password.Load(); }

void StorePassword(const std::string& plain) { Password.Set(plain, true); }

bool QueueOldPassword(const std::string& old) { return QueueForSending("PASSWORD=" + old); }

}  // namespace isopow
