// The Foundation subset's NSError: a domain, a code and user information.
#include <string>

#include "foundation.h"

namespace objcrt::foundation {

namespace {

// Builds error objects that retain their domain and user information until dealloc, and turns them
// into readable text on request. The accessors hand out the stored references without an extra
// retain, so a caller that needs them beyond the error's life must retain them itself. The
// description prefers a text supplied by the creator and is otherwise composed anew on each call.
id error_with_domain(id self, SEL, id domain, NSInteger code, id user_info) {
    id obj = new_instance(self);
    if (obj == nil) {
        return nil;
    }
    *as<ErrorObject>(obj) = {obj->isa, retain_object(domain), code, retain_object(user_info)};
    return autoreleased(obj);
}

NSInteger error_code(id self, SEL) {
    return as<ErrorObject>(self)->code;
}

id error_domain(id self, SEL) {
    return as<ErrorObject>(self)->domain;
}

id error_user_info(id self, SEL) {
    return as<ErrorObject>(self)->user_info;
}

id error_localized_description(id self, SEL) {
    const ErrorObject* e = as<ErrorObject>(self);
    if (e->user_info != nil) {
        id key =
            send(reinterpret_cast<id>(g_string), "stringWithUTF8String:", "NSLocalizedDescription");
        // A dictionary without this key yields nil, and the generic text below is used instead.
        if (id text = send(e->user_info, "objectForKey:", key)) {
            return text;
        }
    }
    const char* domain = e->domain != nil ? send<const char*>(e->domain, "UTF8String") : "(null)";
    // Domain net with code 7 gives: The operation couldn’t be completed. (net error 7.)
    std::string text = "The operation couldn\u2019t be completed. (" + std::string(domain) +
                       " error " + std::to_string(e->code) + ".)";
    // The new string object copies the bytes, so the local buffer may go away on return.
    return send(reinterpret_cast<id>(g_string), "stringWithUTF8String:", text.c_str());
}

void error_dealloc(id self, SEL) {
    release_object(as<ErrorObject>(self)->domain);
    release_object(as<ErrorObject>(self)->user_info);
    object_dispose(self);
}

}  // namespace

void define_error() {
    g_error = define_builtin_class("NSError", g_object, sizeof(ErrorObject));
    add_builtin_method(g_error->isa, "errorWithDomain:code:userInfo:", imp(error_with_domain),
                       "@40@0:8@16q24@32");
    add_builtin_method(g_error, "code", imp(error_code), "q16@0:8");
    add_builtin_method(g_error, "domain", imp(error_domain), "@16@0:8");
    add_builtin_method(g_error, "userInfo", imp(error_user_info), "@16@0:8");
    add_builtin_method(g_error, "localizedDescription", imp(error_localized_description),
                       "@16@0:8");
    add_builtin_method(g_error, "dealloc", imp(error_dealloc), "v16@0:8");
}

}  // namespace objcrt::foundation
