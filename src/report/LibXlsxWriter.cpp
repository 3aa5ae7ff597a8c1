// SPDX-License-Identifier: GPL-3.0-or-later
#include "LibXlsxWriter.h"

#include <type_traits>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

struct Loaded {
    LibXlsxWriter calls;
    std::string error;
};

Loaded Load() {
    Loaded loaded;
    // Never unloaded: the calls handed out stay valid for the life of the process.
#ifdef _WIN32
    HMODULE library = LoadLibraryW(L"libxlsxwriter.dll");
    const auto lookup = [library](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(library, name));
    };
    if (library == nullptr) {
        loaded.error =
            "libxlsxwriter.dll cannot be loaded (error " + std::to_string(GetLastError()) + ")";
        return loaded;
    }
#else
    void* library = dlopen("libxlsxwriter.so.4", RTLD_NOW | RTLD_LOCAL);
    const auto lookup = [library](const char* name) { return dlsym(library, name); };
    if (library == nullptr) {
        const char* why = dlerror();
        loaded.error = why != nullptr ? why : "libxlsxwriter.so.4 cannot be loaded";
        return loaded;
    }
#endif
    const auto find = [&](auto& call, const char* name) {
        call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(lookup(name));
        if (call == nullptr && loaded.error.empty()) {
            loaded.error = std::string("libxlsxwriter lacks ") + name;
        }
    };
    LibXlsxWriter& c = loaded.calls;
    find(c.workbook_new, "workbook_new");
    find(c.workbook_add_format, "workbook_add_format");
    find(c.workbook_add_worksheet, "workbook_add_worksheet");
    find(c.workbook_close, "workbook_close");
    find(c.format_set_bold, "format_set_bold");
    find(c.worksheet_write_string, "worksheet_write_string");
    find(c.worksheet_write_number, "worksheet_write_number");
    find(c.worksheet_set_column, "worksheet_set_column");
    find(c.worksheet_freeze_panes, "worksheet_freeze_panes");
    find(c.lxw_strerror, "lxw_strerror");
    return loaded;
}

} // namespace

const LibXlsxWriter* LoadLibXlsxWriter(std::string& error) {
    static const Loaded loaded = Load();
    if (!loaded.error.empty()) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.calls;
}
