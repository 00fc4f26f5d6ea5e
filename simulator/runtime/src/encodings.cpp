// Method type encodings read back the way Apple's runtime reports them: one type at a time, with
// the stack offset digits that follow each type left out.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "internal.h"

namespace {

bool is_qualifier(char c) {
    return c != '\0' && strchr("rnNoORVAj", c) != nullptr;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

const char* skip_digits(const char* t) {
    while (is_digit(*t)) {
        ++t;
    }
    return t;
}

const char* skip_bracketed(const char* t) {
    char open = *t;
    char close = open == '{' ? '}' : open == '(' ? ')' : ']';
    int depth = 0;
    do {
        if (*t == open) {
            ++depth;
        } else if (*t == close) {
            --depth;
        }
        ++t;
    } while (*t != '\0' && depth > 0);
    return t;
}

const char* skip_object(const char* t) {
    ++t;  // '@'
    if (*t == '?') {
        return t + 1;  // a block
    }
    if (*t == '"') {
        const char* end = strchr(t + 1, '"');
        return end != nullptr ? end + 1 : t + strlen(t);
    }
    return t;
}

// Returns the end of the one type that starts at t (qualifiers included, offset excluded).
const char* skip_type(const char* t) {
    while (is_qualifier(*t)) {
        ++t;
    }
    switch (*t) {
        case '\0':
            return t;
        case '^':
            return skip_type(t + 1);
        case '@':
            return skip_object(t);
        case '[':
        case '{':
        case '(':
            return skip_bracketed(t);
        case 'b':
            return skip_digits(t + 1);
        default:
            return t + 1;
    }
}

const char* skip_offset(const char* t) {
    if (*t == '-' || *t == '+') {
        ++t;
    }
    return skip_digits(t);
}

// The type at `index` (0 = return type, 1 = self, 2 = _cmd, ...); empty when out of range.
std::string_view type_at(Method m, unsigned int index) {
    if (m == nullptr) {
        return {};
    }
    const char* t = m->types.c_str();
    for (unsigned int i = 0; *t != '\0'; ++i) {
        const char* end = skip_type(t);
        if (i == index) {
            return {t, static_cast<size_t>(end - t)};
        }
        t = skip_offset(end);
    }
    return {};
}

void copy_truncated(std::string_view text, char* dst, size_t dst_len) {
    if (dst == nullptr || dst_len == 0) {
        return;
    }
    size_t n = text.size() < dst_len ? text.size() : dst_len - 1;
    if (n > 0) {
        memcpy(dst, text.data(), n);  // an empty view may have no data at all
    }
    dst[n] = '\0';
}

}  // namespace

extern "C" {

SEL method_getName(Method m) {
    return m != nullptr ? m->name : nullptr;
}

IMP method_getImplementation(Method m) {
    return m != nullptr ? m->imp : nullptr;
}

const char* method_getTypeEncoding(Method m) {
    return m != nullptr ? m->types.c_str() : nullptr;
}

unsigned int method_getNumberOfArguments(Method m) {
    if (m == nullptr) {
        return 0;
    }
    unsigned int types = 0;
    for (const char* t = m->types.c_str(); *t != '\0'; t = skip_offset(skip_type(t))) {
        ++types;
    }
    return types > 0 ? types - 1 : 0;
}

void method_getReturnType(Method m, char* dst, size_t dst_len) {
    copy_truncated(type_at(m, 0), dst, dst_len);
}

void method_getArgumentType(Method m, unsigned int index, char* dst, size_t dst_len) {
    std::string_view type = index < method_getNumberOfArguments(m) ? type_at(m, index + 1) : "";
    copy_truncated(type, dst, dst_len);
}

char* method_copyArgumentType(Method m, unsigned int index) {
    if (index >= method_getNumberOfArguments(m)) {
        return nullptr;
    }
    std::string_view type = type_at(m, index + 1);
    return strndup(type.data(), type.size());
}

}  // extern "C"
