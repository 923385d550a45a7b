#pragma once
// Owning handles for the GLib values the shell makes, so that no reference, floating or not, is
// left to chance: a floating variant handed to a call that does not sink it is never freed.
#include <glib-object.h>

#include <memory>

namespace vorn::shell {

struct VariantRelease {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};

using OwnedVariant = std::unique_ptr<GVariant, VariantRelease>;
template <class T>
using OwnedObject = std::unique_ptr<T, ObjectRelease>;

// Takes a newly made variant: a floating one is sunk, so this handle holds its only reference.
inline OwnedVariant own_variant(GVariant* made) { return OwnedVariant(g_variant_ref_sink(made)); }

}  // namespace vorn::shell
