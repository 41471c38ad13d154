/*
 * Reads and writes access control lists in one transaction per request. CreateAclTransaction
 * supplies the connection's stub, timeout, channel and answer memory limit; RetrieveAcls and
 * StoreAcls fill the transaction and execute it before they return. Empty input returns early,
 * without a transaction.
 */
#include <memory>
#include <string>
#include <vector>

#include "tarnwick/acl.h"
#include "tarnwick/acl/acl_transaction_execution.h"
#include "tarnwick/acl_transaction.h"
#include "tarnwick/connection.h"

namespace tarnwick::connection {

std::unique_ptr<acl::AclTransaction> Connection::CreateAclTransaction() const {
  auto transaction = std::make_unique<acl::AclTransaction>(entity_transaction_service);
  transaction->SetTimeout(call_settings.timeout);
  transaction->execution->SetConnectionResources(channel, max_answer_memory);
  return transaction;
}

std::vector<acl::Acl> Connection::RetrieveAcls(const std::vector<std::string>& entity_ids) const {
  if (entity_ids.empty()) {
    return {};
  }
  auto retrieval = CreateAclTransaction();
  retrieval->RetrieveAcls(entity_ids.begin(), entity_ids.end());
  retrieval->Execute();
  // The transaction ends with this function, so its result can be given away.
  return std::move(retrieval->GetAcls());
}

void Connection::StoreAcls(const std::vector<acl::Acl>& acls) const {
  if (acls.empty()) {
    return;
  }
  auto storage = CreateAclTransaction();
  for (const acl::Acl& acl : acls) {
    storage->UpdateAcl(acl);
  }
  storage->Execute();
}

}  // namespace tarnwick::connection
