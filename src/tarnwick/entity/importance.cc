/*
 * Gives the text name of each listed importance level from one constant table, built on the first
 * call and shared afterwards.
 */
#include "tarnwick/importance.h"

namespace tarnwick::entity {

const std::map<Importance, std::string>& importance_names() {
  static const std::map<Importance, std::string> names = {
      {Importance::UNSPECIFIED, "UNSPECIFIED"},
      {Importance::OBLIGATORY, "OBLIGATORY"},
      {Importance::RECOMMENDED, "RECOMMENDED"},
      {Importance::SUGGESTED, "SUGGESTED"},
      {Importance::FIX, "FIX"},
  };
  return names;
}

}  // namespace tarnwick::entity
