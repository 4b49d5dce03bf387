/*
 * Keeps one process-wide list of handler, parameter and code triples. Registering adds a triple
 * only if it is not already listed, unregistering removes it, and broadcasting calls each handler
 * listed for a code in list order. A broadcast copies the matching entries first and then checks
 * each one against the live list, so handlers may register or unregister while it runs.
 */
#include "platform/max/notify.h"

#include <algorithm>
#include <vector>

namespace {
struct Registration {
    NOTIFYPROC proc;
    void* param;
    int code;
    // All three fields must match, so one proc with two params counts as two registrations.
    bool operator==(const Registration& o) const {
        return proc == o.proc && param == o.param && code == o.code;
    }
};
std::vector<Registration>& registrations() {
    static std::vector<Registration> r;
    return r;
}
}  // namespace

int RegisterNotification(NOTIFYPROC proc, void* param, int code) {
    if (!proc) return 0;
    Registration r{proc, param, code};
    auto& all = registrations();
    if (std::find(all.begin(), all.end(), r) == all.end()) all.push_back(r);
    return 1;
}

int UnRegisterNotification(NOTIFYPROC proc, void* param, int code) {
    auto& all = registrations();
    auto it = std::find(all.begin(), all.end(), Registration{proc, param, code});
    if (it == all.end()) return 0;
    all.erase(it);
    return 1;
}

void BroadcastNotification(int code, void* callParam) {
    std::vector<Registration> snapshot;
    for (const Registration& r : registrations())
        if (r.code == code) snapshot.push_back(r);
    for (const Registration& r : snapshot) {
        auto& all = registrations();
        // A handler removed by an earlier handler in this broadcast is skipped; one added during
        // it is not in the snapshot and waits for the next broadcast.
        if (std::find(all.begin(), all.end(), r) == all.end()) continue;
        NotifyInfo info{code, callParam};
        r.proc(r.param, &info);
    }
}

int notificationHandlerCount(int code) {
    int n = 0;
    for (const Registration& r : registrations())
        if (r.code == code) ++n;
    return n;
}
