// C functions for access-control lists, their permission rules and the ACL
// transactions that retrieve and store them.
#include <string>
#include <vector>

#include "ctarnwick.h"
#include "ctarnwick/common.h"
#include "tarnwick/acl.h"
#include "tarnwick/acl_transaction.h"
#include "tarnwick/connection.h"
#include "tarnwick/enum_names.h"
#include "tarnwick/permission.h"
#include "tarnwick/permission_rule.h"
#include "tarnwick/transaction_status.h"

using tarnwick::acl::Acl;
using tarnwick::acl::AclPermission;
using tarnwick::acl::Permission;
using tarnwick::acl::PermissionRule;
using tarnwick::acl::PermissionRuleCapability;
using tarnwick::connection::Connection;
using tarnwick::ctarnwick::Call;
using tarnwick::ctarnwick::Catch;
using tarnwick::ctarnwick::Delete;
using tarnwick::ctarnwick::Fill;
using tarnwick::ctarnwick::GetPlain;
using tarnwick::ctarnwick::Guard;
using tarnwick::ctarnwick::Lend;
using tarnwick::ctarnwick::SetString;
using tarnwick::transaction::AclTransaction;
using tarnwick::utility::getEnumNameFromValue;
using tarnwick::utility::getEnumValueFromName;

namespace {

// The code of a finished ACL call; a failure's description becomes the
// thread's last error text.
int AclOutcome(const tarnwick::transaction::TransactionStatus& status) {
  // Codes of 0 and below pass through unchanged and leave the thread's last error text as it was;
  // only a positive code counts as a failure here.
  const int code = static_cast<int>(status.GetCode());
  if (code > 0) {
    // The failure arrives as a status value and not as an exception, so its text has to be
    // recorded by hand before the bare code is returned.
    tarnwick::ctarnwick::NoteError(status.GetDescription());
  }
  return code;
}

// Runs `work(object)` on the object of an ACL transaction handle; returns
// what `work` returns.
template <typename Work>
int OnTransaction(const char* prototype, tarnwick_transaction_acl_transaction* transaction,
                  Work work) {
  // The handle is unwrapped inside the guarded lambda, so an exception from the unwrapping takes
  // the same route as one from `work`. Both lambdas capture by reference, which is enough because
  // the references are needed only while this call runs.
  return Guard(prototype, [&](const Call& call) {
    return work(*call.Unwrap<AclTransaction>(transaction, "transaction"));
  });
}

// Getter of a text: `read` maps the object to the text to copy.
template <typename Object, typename Handle, typename Read>
int GetText(const char* prototype, Handle* handle, const char* argument, char** out, Read read) {
  // The handle is checked before `out`, so when both are bad the handle is the one reported.
  // `read` runs only after both checks and may throw, as the indexed getters below do for a bad
  // index.
  return Guard(prototype, [&](const Call& call) {
    const Object* object = call.Unwrap<Object>(handle, argument);
    call.Require(out, "out");
    // `read` is evaluated before SetString is entered. When it throws, SetString never runs and
    // the caller's pointer keeps its old value.
    SetString(out, read(*object));
    return 0;
  });
}

// Setter from a text: `write` takes the copied text.
template <typename Object, Catch kCatch = Catch::kGeneric, typename Handle, typename Write>
int SetText(const char* prototype, Handle* handle, const char* argument, const char* text,
            const char* text_argument, Write write) {
  // `kCatch` chooses how exceptions become return codes. Setters of free text keep the generic
  // form; setters whose text names an enum value must pass Catch::kEnumName, since their lookup
  // runs inside `write` and so inside this guard.
  return Guard<kCatch>(prototype, [&](const Call& call) {
    Object* object = call.Unwrap<Object>(handle, argument);
    // This must stay ahead of the std::string built below, because constructing one from a null
    // pointer is undefined behaviour.
    call.Require(text, text_argument);
    // The string is a temporary that ends with this statement, so `write` may take it by reference
    // but must not keep that reference.
    write(*object, std::string(text));
    return 0;
  });
}

// Setter of a plain value.
template <typename Object, typename Handle, typename Write>
int SetPlain(const char* prototype, Handle* handle, const char* argument, Write write) {
  // The new value is not a parameter: it travels in the capture of `write`. The handle is
  // therefore the only argument checked here, which also suits calls such as
  // tarnwick_acl_acl_remove_rule that pass an index and not a value.
  return Guard(prototype, [&](const Call& call) {
    write(*call.Unwrap<Object>(handle, argument));
    return 0;
  });
}

// has_permission and has_capability: the name is looked up first (37 for an
// unknown one), then `read` answers for the value.
template <typename Enum, typename Read>
int HasNamed(const char* prototype, tarnwick_acl_permission_rule* rule, const char* name,
             const char* name_argument, bool* out, Read read) {
  // The answer goes to `*out` and the return value only tells whether the question could be asked.
  // An unknown name is thus an error, not the answer false.
  return Guard<Catch::kEnumName>(prototype, [&](const Call& call) {
    const PermissionRule* object = call.Unwrap<PermissionRule>(rule, "rule");
    call.Require(name, name_argument);
    call.Require(out, "out");
    // The lookup stands before the write to `*out`, so a name it throws on leaves the caller's
    // variable untouched.
    const Enum value = getEnumValueFromName<Enum>(name);
    *out = read(*object, value);
    return 0;
  });
}

// add_/remove_permission and _capability.
template <typename Enum, typename Write>
int ChangeNamed(const char* prototype, tarnwick_acl_permission_rule* rule, const char* name,
                const char* name_argument, Write write) {
  // Handle check, null check and text copy are left to SetText. The enum lookup happens in the
  // callback, under SetText's guard, so Catch::kEnumName has to be given here for an unknown name
  // to yield the same code as in HasNamed.
  return SetText<PermissionRule, Catch::kEnumName>(
      prototype, rule, "rule", name, name_argument,
      [&](PermissionRule& object, const std::string& text) {
        // The name is resolved as an argument, before `write` is entered, so a failed lookup
        // cannot leave the rule half changed.
        write(object, getEnumValueFromName<Enum>(text));
      });
}

}  // namespace

extern "C" {

// ---- ACL transactions ------------------------------------------------------

int tarnwick_connection_connection_create_acl_transaction(
    tarnwick_connection_connection* connection, tarnwick_transaction_acl_transaction* out) {
  return Guard(
      "int tarnwick_connection_connection_create_acl_transaction( tarnwick_connection_connection "
      "*connection, tarnwick_transaction_acl_transaction *out)",
      [&](const Call& call) {
        const Connection* object = call.Unwrap<Connection>(connection, "connection");
        // Checked before the transaction is created: once release() has run below, no smart
        // pointer would free the object if `out` turned out to be null.
        call.Require(out, "out");
        // release() hands the object over to the handle, and the caller ends it with
        // tarnwick_transaction_delete_acl_transaction. The last argument is true in the create
        // functions and false in tarnwick_transaction_acl_transaction_get_acl, where the handle
        // points at something the transaction holds.
        Fill(out, object->CreateAclTransaction().release(), true);
        return 0;
      });
}

int tarnwick_transaction_delete_acl_transaction(tarnwick_transaction_acl_transaction* transaction) {
  // Destroying the transaction cancels a running execution and waits for it.
  return Delete<AclTransaction>(
      "int tarnwick_transaction_delete_acl_transaction( tarnwick_transaction_acl_transaction "
      "*transaction)",
      transaction, "transaction");
}

// Adds a retrieval to the transaction; the answer is available only after an execution, through
// the get_acl functions. The returned code is the one RetrieveAcl gives for the request itself,
// not the outcome of a call to the server.
int tarnwick_transaction_acl_transaction_retrieve_acl(
    tarnwick_transaction_acl_transaction* transaction, const char* id) {
  return Guard(
      "int tarnwick_transaction_acl_transaction_retrieve_acl( "
      "tarnwick_transaction_acl_transaction *transaction, const char *id)",
      [&](const Call& call) {
        AclTransaction* object = call.Unwrap<AclTransaction>(transaction, "transaction");
        call.Require(id, "id");
        return static_cast<int>(object->RetrieveAcl(std::string(id)));
      });
}

// Array form of tarnwick_transaction_acl_transaction_retrieve_acl: the ids go to the transaction
// in one call and share one return code.
int tarnwick_transaction_acl_transaction_retrieve_acls(
    tarnwick_transaction_acl_transaction* transaction, const char* ids[], int length) {
  return Guard(
      "int tarnwick_transaction_acl_transaction_retrieve_acls( "
      "tarnwick_transaction_acl_transaction *transaction, const char *ids[], int length)",
      [&](const Call& call) {
        AclTransaction* object = call.Unwrap<AclTransaction>(transaction, "transaction");
        const int count = call.RequireStrings(length, ids, "ids");
        // The two pointers form a half-open range. With a count of 3 the elements ids[0] to ids[2]
        // are read and ids + 3 only marks the end; a count of 0 gives an empty range. The end
        // comes from the count RequireStrings returned, after it has looked at `length` and `ids`
        // together.
        return static_cast<int>(object->RetrieveAcls(ids, ids + count));
      });
}

// The transaction handle is checked before the ACL handle. The ACL is passed on by const reference
// and its handle is not released, so a caller who created it still has to delete it.
int tarnwick_transaction_acl_transaction_update_acl(
    tarnwick_transaction_acl_transaction* transaction, tarnwick_acl_acl* acl) {
  return Guard(
      "int tarnwick_transaction_acl_transaction_update_acl( "
      "tarnwick_transaction_acl_transaction *transaction, tarnwick_acl_acl *acl)",
      [&](const Call& call) {
        AclTransaction* object = call.Unwrap<AclTransaction>(transaction, "transaction");
        const Acl* source = call.Unwrap<Acl>(acl, "acl");
        return static_cast<int>(object->UpdateAcl(*source));
      });
}

// Blocking form, made of the same two steps a caller could take with execute_asynchronously
// followed by wait_for_it.
int tarnwick_transaction_acl_transaction_execute(
    tarnwick_transaction_acl_transaction* transaction) {
  return OnTransaction(
      "int tarnwick_transaction_acl_transaction_execute( tarnwick_transaction_acl_transaction "
      "*transaction)",
      transaction, [](AclTransaction& object) {
        const int refusal = object.ExecuteAsynchronously();
        // A positive code means the execution did not start, so there is nothing to wait for and
        // the code is returned directly. AclOutcome is applied only to the status a wait delivers.
        if (refusal > 0) {
          return refusal;
        }
        return AclOutcome(object.WaitForIt());
      });
}

// The returned code concerns the start alone. How the execution ended is learned from wait_for_it,
// wait_for_it_for or get_status.
int tarnwick_transaction_acl_transaction_execute_asynchronously(
    tarnwick_transaction_acl_transaction* transaction) {
  return OnTransaction(
      "int tarnwick_transaction_acl_transaction_execute_asynchronously( "
      "tarnwick_transaction_acl_transaction *transaction)",
      transaction,
      [](AclTransaction& object) { return static_cast<int>(object.ExecuteAsynchronously()); });
}

// Returns the final code of the execution and, for a failure, also leaves its description as the
// last error text of the thread that waits, which need not be the thread that started the
// execution.
int tarnwick_transaction_acl_transaction_wait_for_it(
    tarnwick_transaction_acl_transaction* transaction) {
  return OnTransaction(
      "int tarnwick_transaction_acl_transaction_wait_for_it( "
      "tarnwick_transaction_acl_transaction *transaction)",
      transaction, [](AclTransaction& object) { return AclOutcome(object.WaitForIt()); });
}

// Two results are kept apart: the return value reports on this function call, `*out` on the
// transaction. If the ACL call ended with code 5, for example, the function would return 0 and
// store 5, so callers have to look at both.
int tarnwick_transaction_acl_transaction_wait_for_it_for(
    tarnwick_transaction_acl_transaction* transaction, int64_t timeout_ms, int* out) {
  return Guard(
      "int tarnwick_transaction_acl_transaction_wait_for_it_for( "
      "tarnwick_transaction_acl_transaction *transaction, int64_t timeout_ms, int *out)",
      [&](const Call& call) {
        const AclTransaction* object = call.Unwrap<AclTransaction>(transaction, "transaction");
        call.Require(out, "out");
        // A timeout of 0 passes this test and reaches the poll as it is; only values below 0 are
        // turned down.
        if (timeout_ms < 0) {
          call.Reject("timeout_ms", "is negative");
        }
        // Running out of time is not an error and nothing is cancelled: `*out` gets EXECUTING, the
        // function returns 0, and the caller can wait again later. Once the poll reports the end,
        // WaitForIt below is asked just for the final status.
        if (!tarnwick::ctarnwick::PollUntilEnded(*object, timeout_ms)) {
          *out = static_cast<int>(tarnwick::StatusCode::EXECUTING);
          return 0;
        }
        *out = AclOutcome(object->WaitForIt());
        return 0;
      });
}

int tarnwick_transaction_acl_transaction_get_status(
    tarnwick_transaction_acl_transaction* transaction, int* out) {
  // Reads the code without going through AclOutcome, so polling a failed transaction does not
  // replace the thread's last error text. The description is fetched by a separate call, and for a
  // running transaction the status may change between the two.
  return GetPlain<AclTransaction>(
      "int tarnwick_transaction_acl_transaction_get_status( "
      "tarnwick_transaction_acl_transaction *transaction, int *out)",
      transaction, "transaction", out,
      [](const AclTransaction& object) { return static_cast<int>(object.GetStatus().GetCode()); });
}

int tarnwick_transaction_acl_transaction_get_status_description(
    tarnwick_transaction_acl_transaction* transaction, char** out) {
  // The lambda's deduced return type drops references, so a std::string description is copied out
  // before a temporary status object would be destroyed.
  return GetText<AclTransaction>(
      "int tarnwick_transaction_acl_transaction_get_status_description( "
      "tarnwick_transaction_acl_transaction *transaction, char **out)",
      transaction, "transaction", out,
      [](const AclTransaction& object) { return object.GetStatus().GetDescription(); });
}

// Returns 0 once Cancel has been called, whatever state the transaction was in. What became of the
// execution has to be read from its status or from a wait.
int tarnwick_transaction_acl_transaction_cancel(tarnwick_transaction_acl_transaction* transaction) {
  return OnTransaction(
      "int tarnwick_transaction_acl_transaction_cancel( tarnwick_transaction_acl_transaction "
      "*transaction)",
      transaction, [](AclTransaction& object) {
        object.Cancel();
        return 0;
      });
}

// Gives the bound for tarnwick_transaction_acl_transaction_get_acl, whose valid indexes run from 0
// to this size minus 1.
int tarnwick_transaction_acl_transaction_get_acls_size(
    tarnwick_transaction_acl_transaction* transaction, int* out) {
  return GetPlain<AclTransaction>(
      "int tarnwick_transaction_acl_transaction_get_acls_size( "
      "tarnwick_transaction_acl_transaction *transaction, int *out)",
      transaction, "transaction", out,
      [](const AclTransaction& object) { return static_cast<int>(object.GetAcls().size()); });
}

int tarnwick_transaction_acl_transaction_get_acl(tarnwick_transaction_acl_transaction* transaction,
                                                 tarnwick_acl_acl* out, int index) {
  return Guard(
      "int tarnwick_transaction_acl_transaction_get_acl( tarnwick_transaction_acl_transaction "
      "*transaction, tarnwick_acl_acl *out, int index)",
      [&](const Call& call) {
        AclTransaction* object = call.Unwrap<AclTransaction>(transaction, "transaction");
        call.Require(out, "out");
        // Bound as a non-const reference on purpose: the address handed out below must be that of
        // the transaction's own element, not of an element in a local copy that ends with this
        // call.
        std::vector<Acl>& acls = object->GetAcls();
        // With two ACLs, indexes 0 and 1 pass while 2 and -1 are refused with "Container has size
        // 2". The sign is tested before the conversion to the unsigned type.
        if (index < 0 || static_cast<std::size_t>(index) >= acls.size()) {
          throw std::out_of_range("Container has size " + std::to_string(acls.size()));
        }
        // The handle borrows the element, so changes made through it change the transaction's own
        // ACL. The pointer is good only as long as that vector keeps its elements in place and the
        // transaction exists.
        Fill(out, &acls[static_cast<std::size_t>(index)], false);
        return 0;
      });
}

// ---- Access-control lists --------------------------------------------------

int tarnwick_acl_create_acl(tarnwick_acl_acl* out, const char* entity_id) {
  return Guard("int tarnwick_acl_create_acl(tarnwick_acl_acl *out, const char *entity_id)",
               [&](const Call& call) {
                 // Both arguments are checked before the allocation below, so a refused call
                 // leaves no object without an owner.
                 call.Require(out, "out");
                 call.Require(entity_id, "entity_id");
                 Fill(out, new Acl(std::string(entity_id)), true);
                 return 0;
               });
}

// Meant for ACLs from tarnwick_acl_create_acl. One obtained from a transaction is an element of
// that transaction's vector and ends with it.
int tarnwick_acl_delete_acl(tarnwick_acl_acl* acl) {
  return Delete<Acl>("int tarnwick_acl_delete_acl(tarnwick_acl_acl *acl)", acl, "acl");
}

int tarnwick_acl_acl_get_entity_id(tarnwick_acl_acl* acl, char** out) {
  return GetText<Acl>("int tarnwick_acl_acl_get_entity_id(tarnwick_acl_acl *acl, char **out)", acl,
                      "acl", out, [](const Acl& object) { return object.GetEntityId(); });
}

// The id is free text with no lookup behind it, so SetText is used with its generic exception
// handling.
int tarnwick_acl_acl_set_entity_id(tarnwick_acl_acl* acl, const char* entity_id) {
  return SetText<Acl>(
      "int tarnwick_acl_acl_set_entity_id(tarnwick_acl_acl *acl, const char *entity_id)", acl,
      "acl", entity_id, "entity_id",
      [](Acl& object, const std::string& text) { object.SetEntityId(text); });
}

// Yields the enum's name as text, the same kind of text that tarnwick_acl_acl_set_permission
// takes.
int tarnwick_acl_acl_get_permission(tarnwick_acl_acl* acl, char** out) {
  return GetText<Acl>(
      "int tarnwick_acl_acl_get_permission(tarnwick_acl_acl *acl, char **out)", acl, "acl", out,
      [](const Acl& object) { return getEnumNameFromValue(object.GetPermission()); });
}

int tarnwick_acl_acl_set_permission(tarnwick_acl_acl* acl, const char* permission) {
  return SetText<Acl, Catch::kEnumName>(
      "int tarnwick_acl_acl_set_permission(tarnwick_acl_acl *acl, const char *permission)", acl,
      "acl", permission, "permission", [](Acl& object, const std::string& text) {
        // The lookup finishes before SetPermission is called, so an unknown name leaves the ACL's
        // permission as it was.
        object.SetPermission(getEnumValueFromName<AclPermission>(text));
      });
}

int tarnwick_acl_acl_get_rules_size(tarnwick_acl_acl* acl, int* out) {
  return GetPlain<Acl>("int tarnwick_acl_acl_get_rules_size(tarnwick_acl_acl *acl, int *out)", acl,
                       "acl", out, [](const Acl& object) { return object.GetRules().size(); });
}

// The rule is lent, not copied: the rule setters called on the resulting handle act on the rule
// inside this ACL. The index is judged by mutable_at.
int tarnwick_acl_acl_get_rule(tarnwick_acl_acl* acl, tarnwick_acl_permission_rule* out, int index) {
  return Lend<Acl>(
      "int tarnwick_acl_acl_get_rule(tarnwick_acl_acl *acl, tarnwick_acl_permission_rule *out, "
      "int index)",
      acl, "acl", out, [&](const Acl& object) { return object.GetRules().mutable_at(index); });
}

int tarnwick_acl_acl_append_rule(tarnwick_acl_acl* acl, tarnwick_acl_permission_rule* rule) {
  return Guard(
      "int tarnwick_acl_acl_append_rule(tarnwick_acl_acl *acl, tarnwick_acl_permission_rule "
      "*rule)",
      [&](const Call& call) {
        Acl* object = call.Unwrap<Acl>(acl, "acl");
        // The rule is only dereferenced and its handle stays with the caller, who still deletes a
        // rule made with tarnwick_acl_create_permission_rule.
        object->AppendRule(*call.Unwrap<PermissionRule>(rule, "rule"));
        return 0;
      });
}

int tarnwick_acl_acl_replace_rule(tarnwick_acl_acl* acl, tarnwick_acl_permission_rule* rule,
                                  int index) {
  return Guard(
      "int tarnwick_acl_acl_replace_rule(tarnwick_acl_acl *acl, tarnwick_acl_permission_rule "
      "*rule, int index)",
      [&](const Call& call) {
        Acl* object = call.Unwrap<Acl>(acl, "acl");
        // The rule handle is unwrapped while the arguments are evaluated, before ReplaceRule is
        // entered, so a bad handle leaves the list unchanged. The index goes to ReplaceRule as
        // given.
        object->ReplaceRule(index, *call.Unwrap<PermissionRule>(rule, "rule"));
        return 0;
      });
}

int tarnwick_acl_acl_remove_rule(tarnwick_acl_acl* acl, int index) {
  return SetPlain<Acl>("int tarnwick_acl_acl_remove_rule(tarnwick_acl_acl *acl, int index)", acl,
                       "acl", [&](Acl& object) { object.RemoveRule(index); });
}

// ---- Permission rules ------------------------------------------------------

int tarnwick_acl_create_permission_rule(tarnwick_acl_permission_rule* out, const char* role,
                                        bool grant) {
  return Guard(
      "int tarnwick_acl_create_permission_rule(tarnwick_acl_permission_rule *out, const char "
      "*role, bool grant)",
      [&](const Call& call) {
        call.Require(out, "out");
        call.Require(role, "role");
        // The third argument is an empty initializer; permissions and capabilities are added
        // afterwards by name with the add functions, and the priority through its own setter. As
        // with ACLs, the checks above precede the allocation.
        Fill(out, new PermissionRule(std::string(role), grant, {}), true);
        return 0;
      });
}

int tarnwick_acl_delete_permission_rule(tarnwick_acl_permission_rule* rule) {
  return Delete<PermissionRule>(
      "int tarnwick_acl_delete_permission_rule(tarnwick_acl_permission_rule *rule)", rule, "rule");
}

int tarnwick_acl_permission_rule_get_role(tarnwick_acl_permission_rule* rule, char** out) {
  return GetText<PermissionRule>(
      "int tarnwick_acl_permission_rule_get_role(tarnwick_acl_permission_rule *rule, char **out)",
      rule, "rule", out, [](const PermissionRule& object) { return object.GetRole(); });
}

int tarnwick_acl_permission_rule_set_role(tarnwick_acl_permission_rule* rule, const char* role) {
  return SetText<PermissionRule>(
      "int tarnwick_acl_permission_rule_set_role(tarnwick_acl_permission_rule *rule, const char "
      "*role)",
      rule, "rule", role, "role",
      [](PermissionRule& object, const std::string& text) { object.SetRole(text); });
}

int tarnwick_acl_permission_rule_get_grant(tarnwick_acl_permission_rule* rule, bool* out) {
  return GetPlain<PermissionRule>(
      "int tarnwick_acl_permission_rule_get_grant(tarnwick_acl_permission_rule *rule, bool *out)",
      rule, "rule", out, [](const PermissionRule& object) { return object.GetGrant(); });
}

int tarnwick_acl_permission_rule_set_grant(tarnwick_acl_permission_rule* rule, bool grant) {
  return SetPlain<PermissionRule>(
      "int tarnwick_acl_permission_rule_set_grant(tarnwick_acl_permission_rule *rule, bool grant)",
      rule, "rule", [&](PermissionRule& object) { object.SetGrant(grant); });
}

// The priority is a yes-or-no flag, not a rank or a number.
int tarnwick_acl_permission_rule_get_priority(tarnwick_acl_permission_rule* rule, bool* out) {
  return GetPlain<PermissionRule>(
      "int tarnwick_acl_permission_rule_get_priority(tarnwick_acl_permission_rule *rule, bool "
      "*out)",
      rule, "rule", out, [](const PermissionRule& object) { return object.GetPriority(); });
}

int tarnwick_acl_permission_rule_set_priority(tarnwick_acl_permission_rule* rule, bool priority) {
  return SetPlain<PermissionRule>(
      "int tarnwick_acl_permission_rule_set_priority(tarnwick_acl_permission_rule *rule, bool "
      "priority)",
      rule, "rule", [&](PermissionRule& object) { object.SetPriority(priority); });
}

int tarnwick_acl_permission_rule_get_permissions_size(tarnwick_acl_permission_rule* rule,
                                                      int* out) {
  return GetPlain<PermissionRule>(
      "int tarnwick_acl_permission_rule_get_permissions_size(tarnwick_acl_permission_rule *rule, "
      "int *out)",
      rule, "rule", out, [](const PermissionRule& object) {
        // size() is unsigned and wider than int on common 64-bit platforms, so the narrowing is
        // spelled out to match the C interface.
        return static_cast<int>(object.GetPermissions().size());
      });
}

int tarnwick_acl_permission_rule_get_permission(tarnwick_acl_permission_rule* rule, char** out,
                                                int index) {
  return GetText<PermissionRule>(
      "int tarnwick_acl_permission_rule_get_permission(tarnwick_acl_permission_rule *rule, char "
      "**out, int index)",
      rule, "rule", out, [&](const PermissionRule& object) {
        // A single at() check covers both ends. With three permissions, index 3 is too large, and
        // -1 becomes the largest std::size_t value, so it is out of range as well. The exception
        // leaves before anything is stored in `*out`.
        return getEnumNameFromValue(object.GetPermissions().at(static_cast<std::size_t>(index)));
      });
}

int tarnwick_acl_permission_rule_has_permission(tarnwick_acl_permission_rule* rule,
                                                const char* permission, bool* out) {
  return HasNamed<Permission>(
      "int tarnwick_acl_permission_rule_has_permission(tarnwick_acl_permission_rule *rule, const "
      "char *permission, bool *out)",
      rule, permission, "permission", out,
      [](const PermissionRule& object, Permission value) { return object.HasPermission(value); });
}

// The permission is given by name and resolved through ChangeNamed, so the rule is changed only
// once the name is known to be valid.
int tarnwick_acl_permission_rule_add_permission(tarnwick_acl_permission_rule* rule,
                                                const char* permission) {
  return ChangeNamed<Permission>(
      "int tarnwick_acl_permission_rule_add_permission(tarnwick_acl_permission_rule *rule, const "
      "char *permission)",
      rule, permission, "permission",
      [](PermissionRule& object, Permission value) { object.AddPermission(value); });
}

// Differs from the add function only in the callback; a misspelt name is reported as an error and
// not taken as a permission the rule lacks.
int tarnwick_acl_permission_rule_remove_permission(tarnwick_acl_permission_rule* rule,
                                                   const char* permission) {
  return ChangeNamed<Permission>(
      "int tarnwick_acl_permission_rule_remove_permission(tarnwick_acl_permission_rule *rule, "
      "const char *permission)",
      rule, permission, "permission",
      [](PermissionRule& object, Permission value) { object.RemovePermission(value); });
}

int tarnwick_acl_permission_rule_get_capabilities_size(tarnwick_acl_permission_rule* rule,
                                                       int* out) {
  return GetPlain<PermissionRule>(
      "int tarnwick_acl_permission_rule_get_capabilities_size(tarnwick_acl_permission_rule "
      "*rule, int *out)",
      rule, "rule", out, [](const PermissionRule& object) {
        return static_cast<int>(object.GetCapabilities().size());
      });
}

int tarnwick_acl_permission_rule_get_capability(tarnwick_acl_permission_rule* rule, char** out,
                                                int index) {
  return GetText<PermissionRule>(
      "int tarnwick_acl_permission_rule_get_capability(tarnwick_acl_permission_rule *rule, char "
      "**out, int index)",
      rule, "rule", out, [&](const PermissionRule& object) {
        // The cast turns a negative index into a huge one, which at() then refuses, just as in
        // tarnwick_acl_permission_rule_get_permission.
        return getEnumNameFromValue(object.GetCapabilities().at(static_cast<std::size_t>(index)));
      });
}

int tarnwick_acl_permission_rule_has_capability(tarnwick_acl_permission_rule* rule,
                                                const char* capability, bool* out) {
  // The explicit template argument decides which enum the name is looked up in. Capabilities have
  // an enum of their own, so names are resolved against PermissionRuleCapability here and against
  // Permission in has_permission.
  return HasNamed<PermissionRuleCapability>(
      "int tarnwick_acl_permission_rule_has_capability(tarnwick_acl_permission_rule *rule, const "
      "char *capability, bool *out)",
      rule, capability, "capability", out,
      [](const PermissionRule& object, PermissionRuleCapability value) {
        return object.HasCapability(value);
      });
}

int tarnwick_acl_permission_rule_add_capability(tarnwick_acl_permission_rule* rule,
                                                const char* capability) {
  // The callback's parameter type has to agree with the template argument, since ChangeNamed
  // passes it the value it looked up in that enum.
  return ChangeNamed<PermissionRuleCapability>(
      "int tarnwick_acl_permission_rule_add_capability(tarnwick_acl_permission_rule *rule, const "
      "char *capability)",
      rule, capability, "capability",
      [](PermissionRule& object, PermissionRuleCapability value) { object.AddCapability(value); });
}

int tarnwick_acl_permission_rule_remove_capability(tarnwick_acl_permission_rule* rule,
                                                   const char* capability) {
  return ChangeNamed<PermissionRuleCapability>(
      "int tarnwick_acl_permission_rule_remove_capability(tarnwick_acl_permission_rule *rule, "
      "const char *capability)",
      rule, capability, "capability", [](PermissionRule& object, PermissionRuleCapability value) {
        // Reached only with a resolved value; an unknown capability name ends the call earlier and
        // leaves the rule's capabilities alone.
        object.RemoveCapability(value);
      });
}

}  // extern "C"
