// Evaluation of compiled rules against the values the host holds now.
#include "catalogue/Rules.h"

#include <cmath>

#include "host/Variables.h"

namespace kvx {

Variant ReadValue(Kernel& kernel, std::string_view name) {
    return kernel.GetVariable(MakeId(name, kVariable))->Value();
}

namespace {

// The number a rule compares. The variables that rules name are integer codes, but the host may
// hold anything: an empty value, a value that is not a number (NaN, a text that is not a number)
// all compare as 0, the value the device reports for "nothing selected". Numeric texts and
// booleans compare by their number; infinities by their order.
double Operand(const Variant& v) {
    double d = v.number();
    return std::isnan(d) ? 0.0 : d;
}

bool compare(Rule::Cmp cmp, double a, double b) {
    switch (cmp) {
    case Rule::Cmp::Eq: return a == b;
    case Rule::Cmp::Ne: return a != b;
    case Rule::Cmp::Ge: return a >= b;
    case Rule::Cmp::Le: return a <= b;
    case Rule::Cmp::Gt: return a > b;
    case Rule::Cmp::Lt: return a < b;
    }
    return false;
}
}  // namespace

bool Rule::run(Kernel& kernel, int begin, int end) const {
    // A postfix program of at most kMaxOps operations needs no deeper stack than that.
    std::array<bool, kMaxOps> stack{};
    int top = 0;
    for (int i = begin; i < end; ++i) {
        const Op& o = ops_[static_cast<size_t>(i)];
        switch (o.kind) {
        case Op::Compare: {
            double left = Operand(ReadValue(kernel, o.name()));
            double right = o.literal;
            if (o.otherLen != 0) right = o.literal * Operand(ReadValue(kernel, o.other()));
            stack[static_cast<size_t>(top++)] = compare(o.cmp, left, right);
            break;
        }
        case Op::And: --top; stack[static_cast<size_t>(top - 1)] = stack[static_cast<size_t>(top - 1)] && stack[static_cast<size_t>(top)]; break;
        case Op::Or: --top; stack[static_cast<size_t>(top - 1)] = stack[static_cast<size_t>(top - 1)] || stack[static_cast<size_t>(top)]; break;
        }
    }
    return top > 0 && stack[static_cast<size_t>(top - 1)];
}

bool Rule::holds(Kernel& kernel) const {
    switch (shape_) {
    case Shape::None:
    case Shape::True: return true;
    case Shape::Expression: return run(kernel, 0, n_);
    case Shape::Guarded: return run(kernel, 0, guardEnd_) && run(kernel, guardEnd_, n_);
    }
    return true;
}

}  // namespace kvx
