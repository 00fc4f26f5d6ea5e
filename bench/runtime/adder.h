// The C++ side of the comparison: a virtual call the caller cannot see through.
#pragma once

#include <memory>

struct Adder {
    virtual ~Adder() = default;
    virtual long AddOne(long value) = 0;
};

// Defined in its own file, so the benchmark cannot devirtualize or inline the call.
std::unique_ptr<Adder> MakeAdder();
