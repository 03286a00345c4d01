#pragma once
// The failure type that crosses every interface of the control: a run-time
// error as the original runtime raised it (number, description, source).
#include <cstdint>
#include <stdexcept>
#include <string>

#include "host/error_numbers.hpp"

namespace mirovandel {

class VbError : public std::runtime_error {
  public:
    VbError(std::int32_t number, std::string description, std::string source = "Mirovandel")
        : std::runtime_error(description),
          number_(number),
          description_(std::move(description)),
          source_(std::move(source)) {}

    std::int32_t number() const noexcept { return number_; }
    const std::string& description() const noexcept { return description_; }
    const std::string& source() const noexcept { return source_; }

    static VbError overflow() { return {kOverflow, "Overflow"}; }
    static VbError typeMismatch() { return {kTypeMismatch, "Type mismatch"}; }
    static VbError invalidUseOfNull() { return {kInvalidUseOfNull, "Invalid use of Null"}; }
    static VbError subscriptOutOfRange() {
        return {kSubscriptOutOfRange, "Subscript out of range"};
    }
    static VbError divisionByZero() { return {kDivisionByZero, "Division by zero"}; }
    static VbError objectNotSet() {
        return {kObjectNotSet, "Object variable or With block variable not set"};
    }
    static VbError lacksMember(const std::string& member) {
        return {kObjectLacksMember, "Object doesn't support this property or method: " + member};
    }

  private:
    std::int32_t number_;
    std::string description_;
    std::string source_;
};

}  // namespace mirovandel
