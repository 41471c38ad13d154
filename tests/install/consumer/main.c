/* Uses the installed C interface the way an outside C program does: a
 * status text and an entity built and read back through the handles. */
#include <stdio.h>
#include <stdlib.h>

#include "ctarnwick.h"

int main(void) {
  tarnwick_entity_entity entity = {NULL, false};
  char* name = NULL;
  if (tarnwick_entity_create_entity(&entity) != 0 ||
      tarnwick_entity_entity_set_name(&entity, "c consumer") != 0 ||
      tarnwick_entity_entity_get_name(&entity, &name) != 0) {
    return 1;
  }
  printf("description of 0: %s\n", tarnwick_get_status_description(0));
  printf("entity name: %s\n", name);
  free(name);
  return tarnwick_entity_delete_entity(&entity);
}
