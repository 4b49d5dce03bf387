#pragma once
// Host SDK stand-in: scene notifications.
//
// A plug-in registers a handler for a notification code; the host broadcasts the code when the
// event happens, and every handler registered for it runs, in registration order, with its own
// parameter and the event's information. The registration list lives in the shared host library,
// so handlers of every plug-in and of the host see one list.
#include "platform/max/max_types.h"

// Codes (the host's numbering).
constexpr int NOTIFY_SYSTEM_PRE_RESET = 0x00000005;  // before File > Reset clears the scene
constexpr int NOTIFY_SYSTEM_POST_RESET = 0x00000006;
constexpr int NOTIFY_SYSTEM_PRE_NEW = 0x00000007;  // before File > New clears the scene
constexpr int NOTIFY_SYSTEM_POST_NEW = 0x00000008;
constexpr int NOTIFY_SEL_NODES_PRE_DELETE = 0x00000046;
constexpr int NOTIFY_SEL_NODES_POST_DELETE = 0x00000047;  // 71: after nodes were deleted

struct NotifyInfo {
    int intcode = 0;
    void* callParam = nullptr;
};

typedef void (*NOTIFYPROC)(void* param, NotifyInfo* info);

// Registers `proc` with `param` for `code`; a pair registered already is not added again.
// Returns 1 (0 for a null proc).
int RegisterNotification(NOTIFYPROC proc, void* param, int code);
// Removes the registration of `proc` with `param` for `code`; returns 1 when there was one.
int UnRegisterNotification(NOTIFYPROC proc, void* param, int code);
// Host side: runs every handler registered for `code`. A handler that another handler removed
// during the broadcast does not run.
void BroadcastNotification(int code, void* callParam = nullptr);
// Number of handlers registered for `code`, for tests.
int notificationHandlerCount(int code);
