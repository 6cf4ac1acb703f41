// The sessions this build can make for the command host.
#pragma once

#include "HostedSession.h"

namespace vorn {

SessionMaker makeSessionMaker();

}  // namespace vorn
