// Conditions on the current values of other variables, written in the catalogue as text
// ("HWBLOCKTABLEENTRY4 == 76, then STATEINPASSIGN != 0") and compiled to a small postfix
// program when the catalogue is compiled. Every mention of a variable reads it afresh through
// the Kernel; "and"/"or" evaluate both sides; the guarded form "A, then B" reads B only when A
// holds. Comparisons are numeric and an empty value compares as 0.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "host/Model.h"

namespace kvx {

class Rule {
public:
    enum class Shape : uint8_t { None, True, Expression, Guarded };
    enum class Cmp : uint8_t { Eq, Ne, Ge, Le, Gt, Lt };
    // One step of the postfix program. Names point into the rule's text literal.
    struct Op {
        enum Kind : uint8_t { Compare, And, Or };
        const char* namePtr = nullptr;   // left operand: a variable
        const char* otherPtr = nullptr;  // right operand variable of a computed value ("1.1 * NAME")
        double literal = 0;              // right operand: literal, or factor of `other`
        uint8_t nameLen = 0;
        uint8_t otherLen = 0;
        Kind kind = Compare;
        Cmp cmp = Cmp::Eq;
        constexpr std::string_view name() const { return {namePtr, nameLen}; }
        constexpr std::string_view other() const { return {otherPtr, otherLen}; }
    };
    // The longest rule of the catalogue has 11 steps.
    static constexpr int kMaxOps = 16;

    constexpr Rule() = default;
    // Compiles the rule text; a malformed text fails the build.
    consteval Rule(const char* text) { compile(std::string_view(text)); }  // NOLINT: implicit by design

    constexpr Shape shape() const { return shape_; }
    constexpr std::string_view text() const { return text_; }
    constexpr int size() const { return n_; }
    constexpr const Op& op(int i) const { return ops_[static_cast<size_t>(i)]; }
    constexpr int guardEnd() const { return guardEnd_; }

    // The rule's truth value: TRUE and no rule hold; the guarded form reads B only when A holds.
    bool holds(Kernel& kernel) const;

    // Rules made of two expressions, so that a condition many rows share is written once: the
    // program is the one the text "A, then B" (or "(A) and (B)") compiles to, with the same reads
    // in the same order. A composed rule has no text of its own.
    static consteval Rule Then(const Rule& guard, const Rule& rest) {
        Rule r = Joined(guard, rest);
        r.guardEnd_ = guard.n_;
        r.shape_ = Shape::Guarded;
        return r;
    }
    static consteval Rule And(const Rule& left, const Rule& right) {
        Rule r = Joined(left, right);
        Op o;
        o.kind = Op::And;
        r.push(o);
        r.guardEnd_ = r.n_;
        return r;
    }

private:
    bool run(Kernel& kernel, int begin, int end) const;

    static consteval Rule Joined(const Rule& first, const Rule& second) {
        if (first.shape_ != Shape::Expression || second.shape_ != Shape::Expression)
            fail("only expressions are composed");
        Rule r;
        for (int i = 0; i < first.n_; ++i) r.push(first.op(i));
        for (int i = 0; i < second.n_; ++i) r.push(second.op(i));
        r.shape_ = Shape::Expression;
        return r;
    }

    consteval void compile(std::string_view text) {
        text_ = text;
        src_ = text;
        pos_ = 0;
        skipBlanks();
        if (pos_ == src_.size()) {
            shape_ = Shape::None;
            return;
        }
        if (src_ == "TRUE") {
            shape_ = Shape::True;
            return;
        }
        parseOr();
        skipBlanks();
        if (pos_ < src_.size()) {
            expect(",");
            expectWord("then");
            guardEnd_ = n_;
            parseOr();
            shape_ = Shape::Guarded;
        } else {
            guardEnd_ = n_;
            shape_ = Shape::Expression;
        }
        skipBlanks();
        if (pos_ != src_.size()) fail("trailing text in rule");
    }
    // Reaching the throw while compiling a rule makes the rule text a build error.
    static consteval void fail(const char* why) {
        if (why != nullptr) throw why;
    }
    consteval void skipBlanks() {
        while (pos_ < src_.size() && src_[pos_] == ' ') ++pos_;
    }
    consteval bool peekWord(std::string_view w) {
        skipBlanks();
        if (src_.substr(pos_, w.size()) != w) return false;
        size_t after = pos_ + w.size();
        return after == src_.size() || src_[after] == ' ' || src_[after] == '(';
    }
    consteval void expectWord(std::string_view w) {
        if (!peekWord(w)) fail("expected word");
        pos_ += w.size();
    }
    consteval void expect(std::string_view s) {
        skipBlanks();
        if (src_.substr(pos_, s.size()) != s) fail("expected symbol");
        pos_ += s.size();
    }
    consteval void push(const Op& op) {
        if (n_ >= kMaxOps) fail("rule too long");
        ops_[static_cast<size_t>(n_++)] = op;
    }
    consteval void parseOr() {
        parseAnd();
        while (peekWord("or")) {
            pos_ += 2;
            parseAnd();
            Op o;
            o.kind = Op::Or;
            push(o);
        }
    }
    consteval void parseAnd() {
        parseFactor();
        while (peekWord("and")) {
            pos_ += 3;
            parseFactor();
            Op o;
            o.kind = Op::And;
            push(o);
        }
    }
    consteval void parseFactor() {
        skipBlanks();
        if (pos_ < src_.size() && src_[pos_] == '(') {
            ++pos_;
            parseOr();
            expect(")");
            return;
        }
        Op o;
        o.kind = Op::Compare;
        std::string_view name = parseName();
        o.namePtr = name.data();
        o.nameLen = static_cast<uint8_t>(name.size());
        skipBlanks();
        std::string_view rest = src_.substr(pos_);
        if (rest.starts_with("==")) {
            o.cmp = Cmp::Eq;
            pos_ += 2;
        } else if (rest.starts_with("!=")) {
            o.cmp = Cmp::Ne;
            pos_ += 2;
        } else if (rest.starts_with(">=")) {
            o.cmp = Cmp::Ge;
            pos_ += 2;
        } else if (rest.starts_with("<=")) {
            o.cmp = Cmp::Le;
            pos_ += 2;
        } else if (rest.starts_with(">")) {
            o.cmp = Cmp::Gt;
            pos_ += 1;
        } else if (rest.starts_with("<")) {
            o.cmp = Cmp::Lt;
            pos_ += 1;
        } else
            fail("expected comparison");
        o.literal = parseNumber();
        skipBlanks();
        if (pos_ < src_.size() && src_[pos_] == '*') {
            ++pos_;
            std::string_view other = parseName();
            o.otherPtr = other.data();
            o.otherLen = static_cast<uint8_t>(other.size());
        }
        push(o);
    }
    consteval std::string_view parseName() {
        skipBlanks();
        size_t start = pos_;
        while (pos_ < src_.size() && (isAlnum(src_[pos_]) || src_[pos_] == '_')) ++pos_;
        if (pos_ == start || pos_ - start > 255) fail("expected variable name");
        return src_.substr(start, pos_ - start);
    }
    consteval double parseNumber() {
        skipBlanks();
        bool neg = false;
        if (pos_ < src_.size() && src_[pos_] == '-') {
            neg = true;
            ++pos_;
        }
        size_t start = pos_;
        double v = 0;
        while (pos_ < src_.size() && src_[pos_] >= '0' && src_[pos_] <= '9') v = v * 10 + (src_[pos_++] - '0');
        if (pos_ < src_.size() && src_[pos_] == '.') {
            ++pos_;
            double scale = 0.1;
            while (pos_ < src_.size() && src_[pos_] >= '0' && src_[pos_] <= '9') {
                v += (src_[pos_++] - '0') * scale;
                scale /= 10;
            }
        }
        if (pos_ == start) fail("expected number");
        return neg ? -v : v;
    }
    static consteval bool isAlnum(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }

    std::array<Op, kMaxOps> ops_{};
    int n_ = 0;
    int guardEnd_ = 0;
    Shape shape_ = Shape::None;
    std::string_view text_;
    std::string_view src_;
    size_t pos_ = 0;
};

// Reads the current value of a variable through the Kernel: a new ItemId, GetVariable, Value.
Variant ReadValue(Kernel& kernel, std::string_view name);

}  // namespace kvx
