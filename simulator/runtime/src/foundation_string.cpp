// The Foundation subset's NSString: immutable text, UTF-8 inside, ASCII or UTF-8 outside.
#include <cstdlib>
#include <cstring>

#include "foundation.h"

namespace objcrt::foundation {

namespace {

// Holds text as a NUL-terminated UTF-8 copy with its byte count, and checks encodings at the
// border. The factories verify the incoming bytes and then copy them, so text they store is
// well-formed UTF-8, of which ASCII is a subset, and length relies on that. Reading out checks the
// requested encoding again, since stored text may hold more than ASCII. Because the input is
// measured with strlen, it ends at its first NUL.
size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    // Continuation bytes (0x80 to 0xBF), 0xC0 and 0xC1, which could only start overlong forms, and
    // 0xF5 upwards, which would exceed U+10FFFF, cannot start a sequence.
    return 0;
}

// Accepts well-formed UTF-8 only: no overlong forms, surrogates or values above U+10FFFF.
bool is_valid_utf8(const unsigned char* s, size_t n) {
    for (size_t i = 0; i < n;) {
        size_t len = utf8_sequence_length(s[i]);
        // The length test comes before any look at following bytes, so a sequence cut off at the
        // end, such as a lone 0xE2, is refused without reading past n.
        if (len == 0 || i + len > n) {
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        // Four lead bytes restrict the second byte further: after 0xE0 or 0xF0 a low one would be
        // overlong, after 0xED a high one would be a surrogate, and after 0xF4 a high one would
        // pass U+10FFFF.
        if ((s[i] == 0xE0 && s[i + 1] < 0xA0) || (s[i] == 0xED && s[i + 1] > 0x9F) ||
            (s[i] == 0xF0 && s[i + 1] < 0x90) || (s[i] == 0xF4 && s[i + 1] > 0x8F)) {
            return false;
        }
        i += len;
    }
    return true;
}

bool is_ascii(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(s[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool fits_encoding(const char* s, size_t n, NSUInteger encoding) {
    if (encoding == NSUTF8StringEncoding) {
        return is_valid_utf8(reinterpret_cast<const unsigned char*>(s), n);
    }
    return encoding == kASCIIStringEncoding && is_ascii(s, n);
}

id make_string(id cls, const char* text, size_t bytes) {
    // One byte more than the text, for the terminator that bytes does not count.
    char* copy = static_cast<char*>(malloc(bytes + 1));
    if (copy == nullptr) {
        return nil;
    }
    id obj = new_instance(cls);
    if (obj == nil) {
        free(copy);
        return nil;
    }
    memcpy(copy, text, bytes);
    copy[bytes] = '\0';
    as<StringObject>(obj)->text = copy;
    as<StringObject>(obj)->bytes = bytes;
    return obj;
}

id string_with_c_string(id self, SEL, const char* text, NSUInteger encoding) {
    if (text == nullptr) {
        return nil;
    }
    size_t bytes = strlen(text);
    if (!fits_encoding(text, bytes, encoding)) {
        return nil;
    }
    id obj = make_string(self, text, bytes);
    return obj != nil ? autoreleased(obj) : nil;
}

id string_with_utf8_string(id self, SEL sel, const char* text) {
    return string_with_c_string(self, sel, text, NSUTF8StringEncoding);
}

NSUInteger string_default_encoding(id, SEL) {
    return NSUTF8StringEncoding;
}

BOOL string_get_c_string(id self, SEL, char* buffer, NSUInteger max_length, NSUInteger encoding) {
    const StringObject* s = as<StringObject>(self);
    if (buffer == nullptr) {
        return NO;
    }
    // max_length includes the terminator, so abc needs a buffer of 4. A refusal leaves an empty
    // string in the buffer when there is room for one.
    if (!fits_encoding(s->text, s->bytes, encoding) || s->bytes + 1 > max_length) {
        if (max_length > 0) {
            buffer[0] = '\0';
        }
        return NO;
    }
    memcpy(buffer, s->text, s->bytes + 1);
    return YES;
}

const char* string_utf8(id self, SEL) {
    return as<StringObject>(self)->text;
}

// The length counts UTF-16 units, like Foundation's.
NSUInteger string_length(id self, SEL) {
    const StringObject* s = as<StringObject>(self);
    NSUInteger units = 0;
    for (size_t i = 0; i < s->bytes; ++i) {
        auto byte = static_cast<unsigned char>(s->text[i]);
        // Continuation bytes are skipped and each lead byte counts once, or twice from 0xF0 up,
        // where UTF-16 needs a surrogate pair: C3 A9 gives 1, F0 9F 98 80 gives 2.
        if ((byte & 0xC0) != 0x80) {
            units += byte >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

BOOL string_is_equal(id self, SEL, id other) {
    if (other == nil || !is_kind_of(other, g_string)) {
        return NO;
    }
    const StringObject* a = as<StringObject>(self);
    const StringObject* b = as<StringObject>(other);
    // Compares bytes without normalization, so a precomposed and a decomposed accent differ.
    return a->bytes == b->bytes && memcmp(a->text, b->text, a->bytes) == 0 ? YES : NO;
}

NSUInteger string_hash(id self, SEL) {
    const StringObject* s = as<StringObject>(self);
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < s->bytes; ++i) {
        // Runs over the same bytes that isEqual: compares, so equal strings hash alike; the
        // unsigned multiplication wraps modulo 2^64.
        hash = (hash ^ static_cast<unsigned char>(s->text[i])) * 1099511628211ull;
    }
    return hash;
}

void string_dealloc(id self, SEL) {
    free(as<StringObject>(self)->text);
    object_dispose(self);
}

}  // namespace

void define_string() {
    g_string = define_builtin_class("NSString", g_object, sizeof(StringObject));
    Class meta = g_string->isa;
    add_builtin_method(meta, "stringWithCString:encoding:", imp(string_with_c_string),
                       "@32@0:8r*16Q24");
    add_builtin_method(meta, "stringWithUTF8String:", imp(string_with_utf8_string), "@24@0:8r*16");
    add_builtin_method(meta, "defaultCStringEncoding", imp(string_default_encoding), "Q16@0:8");
    add_builtin_method(g_string, "getCString:maxLength:encoding:", imp(string_get_c_string),
                       "c40@0:8*16Q24Q32");
    add_builtin_method(g_string, "UTF8String", imp(string_utf8), "r*16@0:8");
    add_builtin_method(g_string, "length", imp(string_length), "Q16@0:8");
    add_builtin_method(g_string, "isEqual:", imp(string_is_equal), "c24@0:8@16");
    add_builtin_method(g_string, "isEqualToString:", imp(string_is_equal), "c24@0:8@16");
    add_builtin_method(g_string, "hash", imp(string_hash), "Q16@0:8");
    add_builtin_method(g_string, "dealloc", imp(string_dealloc), "v16@0:8");
}

}  // namespace objcrt::foundation
