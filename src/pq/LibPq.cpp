// SPDX-License-Identifier: GPL-3.0-or-later
#include "LibPq.h"

#include <QLibrary>

#include <type_traits>

namespace {

struct Loaded {
    LibPq calls;
    bool ok = false;
    QString error;
};

Loaded Load() {
    Loaded loaded;
#ifdef _WIN32
    QLibrary library(QStringLiteral("libpq"));
#else
    QLibrary library(QStringLiteral("pq"), 5);
#endif
    // Never unloaded: the driver and the calls handed out keep using it.
    if (!library.load()) {
        loaded.error = library.errorString();
        return loaded;
    }
    const auto find = [&library, &loaded](auto& call, const char* name) {
        call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(library.resolve(name));
        if (call == nullptr && loaded.error.isEmpty()) {
            loaded.error = library.errorString();
        }
    };
    find(loaded.calls.conninfoParse, "PQconninfoParse");
    find(loaded.calls.conninfoFree, "PQconninfoFree");
    find(loaded.calls.freemem, "PQfreemem");
    find(loaded.calls.socket, "PQsocket");
    loaded.ok = loaded.error.isEmpty();
    return loaded;
}

} // namespace

const LibPq* LoadLibPq(QString* error) {
    static const Loaded loaded = Load();
    if (!loaded.ok && error != nullptr) {
        *error = loaded.error;
    }
    return loaded.ok ? &loaded.calls : nullptr;
}
