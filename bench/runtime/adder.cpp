/*
 * Supplies the concrete adder behind the interface, handing ownership to the caller.
 */
#include "adder.h"

namespace {

struct PlusOne : Adder {
    long AddOne(long value) override { return value + 1; }
};

}  // namespace

std::unique_ptr<Adder> MakeAdder() {
    return std::make_unique<PlusOne>();
}
