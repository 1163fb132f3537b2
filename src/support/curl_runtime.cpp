// libcurl is opened on first use instead of being linked: with its TLS, Kerberos and LDAP
// dependencies it takes about as long to load as the whole hand-over of a second start, which
// never needs it. These definitions are the libcurl calls the program makes; each forwards to the
// library, or fails as libcurl fails when the library cannot be loaded.
#define CURL_DISABLE_TYPECHECK
#include "support/curl_runtime.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <type_traits>

namespace zanvo {

namespace {

struct CurlApi {
    void* lib = nullptr;
#define ZANVO_CURL_FN(name) decltype(&::name) name = nullptr;
    ZANVO_CURL_FN(curl_global_init)
    ZANVO_CURL_FN(curl_easy_init)
    ZANVO_CURL_FN(curl_easy_cleanup)
    ZANVO_CURL_FN(curl_easy_setopt)
    ZANVO_CURL_FN(curl_easy_getinfo)
    ZANVO_CURL_FN(curl_easy_pause)
    ZANVO_CURL_FN(curl_easy_strerror)
    ZANVO_CURL_FN(curl_free)
    ZANVO_CURL_FN(curl_multi_init)
    ZANVO_CURL_FN(curl_multi_cleanup)
    ZANVO_CURL_FN(curl_multi_add_handle)
    ZANVO_CURL_FN(curl_multi_remove_handle)
    ZANVO_CURL_FN(curl_multi_perform)
    ZANVO_CURL_FN(curl_multi_poll)
    ZANVO_CURL_FN(curl_multi_wakeup)
    ZANVO_CURL_FN(curl_multi_info_read)
    ZANVO_CURL_FN(curl_slist_append)
    ZANVO_CURL_FN(curl_slist_free_all)
    ZANVO_CURL_FN(curl_url)
    ZANVO_CURL_FN(curl_url_cleanup)
    ZANVO_CURL_FN(curl_url_get)
    ZANVO_CURL_FN(curl_url_set)
#undef ZANVO_CURL_FN
};

CurlApi open_curl() {
    CurlApi api;
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return api;
    bool all = true;
    auto bind = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(lib, name));
        all = all && slot;
    };
#define ZANVO_CURL_BIND(name) bind(api.name, #name);
    ZANVO_CURL_BIND(curl_global_init)
    ZANVO_CURL_BIND(curl_easy_init)
    ZANVO_CURL_BIND(curl_easy_cleanup)
    ZANVO_CURL_BIND(curl_easy_setopt)
    ZANVO_CURL_BIND(curl_easy_getinfo)
    ZANVO_CURL_BIND(curl_easy_pause)
    ZANVO_CURL_BIND(curl_easy_strerror)
    ZANVO_CURL_BIND(curl_free)
    ZANVO_CURL_BIND(curl_multi_init)
    ZANVO_CURL_BIND(curl_multi_cleanup)
    ZANVO_CURL_BIND(curl_multi_add_handle)
    ZANVO_CURL_BIND(curl_multi_remove_handle)
    ZANVO_CURL_BIND(curl_multi_perform)
    ZANVO_CURL_BIND(curl_multi_poll)
    ZANVO_CURL_BIND(curl_multi_wakeup)
    ZANVO_CURL_BIND(curl_multi_info_read)
    ZANVO_CURL_BIND(curl_slist_append)
    ZANVO_CURL_BIND(curl_slist_free_all)
    ZANVO_CURL_BIND(curl_url)
    ZANVO_CURL_BIND(curl_url_cleanup)
    ZANVO_CURL_BIND(curl_url_get)
    ZANVO_CURL_BIND(curl_url_set)
#undef ZANVO_CURL_BIND
    // A library without one of them is not the libcurl this program was built for.
    if (!all) return CurlApi{};
    api.lib = lib;
    return api;
}

// Loaded once, on first use; the library stays for the life of the process.
const CurlApi* curl() {
    static const CurlApi api = open_curl();
    return api.lib ? &api : nullptr;
}

}  // namespace

bool preload_curl() { return curl() != nullptr; }

}  // namespace zanvo

using zanvo::curl;

extern "C" {

CURLcode curl_global_init(long flags) {
    auto* c = curl();
    return c ? c->curl_global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
    auto* c = curl();
    return c ? c->curl_easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
    if (auto* c = curl()) c->curl_easy_cleanup(handle);
}

// The one value after the option is a long, a curl_off_t or a pointer, as the option's number
// range says (the same rule libcurl reads it by).
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    auto* c = curl();
    if (!c) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        rc = c->curl_easy_setopt(handle, option, va_arg(args, long));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        rc = c->curl_easy_setopt(handle, option, va_arg(args, curl_off_t));
    } else if (option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T) {
        rc = c->curl_easy_setopt(handle, option, va_arg(args, void (*)(void)));
    } else {
        rc = c->curl_easy_setopt(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return rc;
}

// Every piece of information is written through the one pointer after the code.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    auto* c = curl();
    if (!c) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return c->curl_easy_getinfo(handle, info, out);
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
    auto* c = curl();
    return c ? c->curl_easy_pause(handle, bitmask) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
    auto* c = curl();
    return c ? c->curl_easy_strerror(code) : "libcurl is not available";
}

void curl_free(void* p) {
    if (auto* c = curl()) c->curl_free(p);
}

CURLM* curl_multi_init(void) {
    auto* c = curl();
    return c ? c->curl_multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    auto* c = curl();
    return c ? c->curl_multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    auto* c = curl();
    return c ? c->curl_multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    auto* c = curl();
    return c ? c->curl_multi_remove_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    auto* c = curl();
    return c ? c->curl_multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret) {
    auto* c = curl();
    return c ? c->curl_multi_poll(multi, extra_fds, extra_nfds, timeout_ms, ret) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    auto* c = curl();
    return c ? c->curl_multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* msgs_in_queue) {
    auto* c = curl();
    return c ? c->curl_multi_info_read(multi, msgs_in_queue) : nullptr;
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
    auto* c = curl();
    return c ? c->curl_slist_append(list, data) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    if (auto* c = curl()) c->curl_slist_free_all(list);
}

CURLU* curl_url(void) {
    auto* c = curl();
    return c ? c->curl_url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
    if (auto* c = curl()) c->curl_url_cleanup(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
    auto* c = curl();
    return c ? c->curl_url_get(handle, what, part, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    auto* c = curl();
    return c ? c->curl_url_set(handle, what, part, flags) : CURLUE_BAD_HANDLE;
}

}  // extern "C"
