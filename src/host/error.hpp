#pragma once
// The failure type that crosses every interface of the control: a run-time
// error as the original runtime raised it (number, description, source).
#include <cstdint>
#include <stdexcept>
#include <string>

namespace mirovandel {

// Runtime error numbers the control relies on; adapters use kServiceError and
// above so that their numbers never collide with the runtime's.
enum ErrorNumber : std::int32_t {
    kInvalidProcedureCall = 5,
    kOverflow = 6,
    kSubscriptOutOfRange = 9,
    kDivisionByZero = 11,
    kTypeMismatch = 13,
    kFileNotFound = 53,
    kPathNotFound = 76,
    kObjectNotSet = 91,
    kInvalidUseOfNull = 94,
    kObjectLacksMember = 438,
    kServiceError = 30000,  // variable server, file-name service
    // A page word that another panel changed since this OK's read, so the
    // operator's change was not written over it.
    kChangedMeanwhile = kServiceError + 10,
    kDatabaseError = 31000,  // database engine
    kIniReadError = 32000,   // INI reader: read failure or too many lines
};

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
