#pragma once
// What the control needs of every child control the host places on its
// surface. Positions and sizes are twips. Every member may throw VbError; the
// caller reports it under its own procedure name and carries on.
#include <string>

#include "host/error.hpp"
#include "host/variant.hpp"

namespace mirovandel {

class ChildControl {
  public:
    virtual ~ChildControl() = default;

    virtual float Left() const = 0;
    virtual void Left(float v) = 0;
    virtual float Top() const = 0;
    virtual void Top(float v) = 0;
    virtual float Width() const = 0;
    virtual void Width(float v) = 0;
    virtual float Height() const = 0;
    virtual void Height(float v) = 0;
    virtual void Visible(bool v) = 0;
    virtual void SetFocus() = 0;

    // Font size in points; a child without a font throws kObjectLacksMember.
    virtual float FontSize() const { throw VbError::lacksMember("Font"); }
    virtual void FontSize(float) { throw VbError::lacksMember("Font"); }

    // The runtime's type name of the object ("VWSIndex" for language labels).
    virtual std::string TypeName() const = 0;

    // Late-bound members (FontClass, Alignment, ...); unknown names throw
    // kObjectLacksMember.
    virtual Variant GetMember(const std::string& name) const { throw VbError::lacksMember(name); }
    virtual void SetMember(const std::string& name, const Variant&) {
        throw VbError::lacksMember(name);
    }
};

}  // namespace mirovandel
