/*
 * Maps an optional problem to JSON, its absence becoming null.
 */
#include "core/problem.hpp"

namespace vorn {

Json problem_json(const std::optional<Problem>& problem) {
  if (!problem) return nullptr;
  return Json{{"kind", problem->kind}, {"text", problem->text}};
}

}  // namespace vorn
