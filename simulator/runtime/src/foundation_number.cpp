// The Foundation subset's NSNumber: an integer value object.
#include "foundation.h"

namespace objcrt::foundation {

namespace {

// Wraps one integer in an object; both factories widen to long long, so numbers made from an int
// and from an NSInteger compare and hash alike when their values match. Instances own no other
// objects, so the dealloc inherited from NSObject is enough.
id make_number(id cls, long long value) {
    id obj = new_instance(cls);
    if (obj == nil) {
        return nil;
    }
    as<NumberObject>(obj)->value = value;
    return autoreleased(obj);
}

id number_with_int(id self, SEL, int value) {
    return make_number(self, value);
}

id number_with_integer(id self, SEL, NSInteger value) {
    return make_number(self, value);
}

int number_int_value(id self, SEL) {
    // Only the low 32 bits survive: 4294967301 (2^32 + 5) comes back as 5.
    return static_cast<int>(as<NumberObject>(self)->value);
}

NSInteger number_integer_value(id self, SEL) {
    return static_cast<NSInteger>(as<NumberObject>(self)->value);
}

BOOL number_is_equal(id self, SEL, id other) {
    // The class check must come before the cast, which would otherwise read value from an object
    // of another layout.
    return other != nil && is_kind_of(other, g_number) &&
                   as<NumberObject>(other)->value == as<NumberObject>(self)->value
               ? YES
               : NO;
}

NSUInteger number_hash(id self, SEL) {
    return static_cast<NSUInteger>(as<NumberObject>(self)->value);
}

}  // namespace

void define_number() {
    g_number = define_builtin_class("NSNumber", g_object, sizeof(NumberObject));
    Class meta = g_number->isa;
    add_builtin_method(meta, "numberWithInt:", imp(number_with_int), "@20@0:8i16");
    add_builtin_method(meta, "numberWithInteger:", imp(number_with_integer), "@24@0:8q16");
    add_builtin_method(g_number, "intValue", imp(number_int_value), "i16@0:8");
    add_builtin_method(g_number, "integerValue", imp(number_integer_value), "q16@0:8");
    add_builtin_method(g_number, "isEqual:", imp(number_is_equal), "c24@0:8@16");
    add_builtin_method(g_number, "hash", imp(number_hash), "Q16@0:8");
}

}  // namespace objcrt::foundation
