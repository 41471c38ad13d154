#ifndef TARNWICK_ACL_TRANSACTION_H_
#define TARNWICK_ACL_TRANSACTION_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tarnwick/acl.h"
#include "tarnwick/export.h"
#include "tarnwick/status_code.h"
#include "tarnwick/transaction_status.h"
#include "voskel/entity/v1/main.grpc.pb.h"

namespace tarnwick::connection {
class Connection;
}  // namespace tarnwick::connection

namespace tarnwick::acl {

using transaction::TransactionStatus;

class AclTransaction;
class AclTransactionExecution;

// The range form of AclTransaction::RetrieveAcls: one retrieval per id, all
// or none, with its codes.
TARNWICK_EXPORT StatusCode RetrieveAclsOf(AclTransaction& transaction,
                                          const std::vector<std::string>& entity_ids);

// One exchange of access-control lists with the server: either the
// retrieval of the lists of some entities (one MultiRetrieveEntityACL call)
// or the storage of some lists (one MultiUpdateEntityACL call). Built,
// executed, waited for and cancelled like a Transaction, with the same
// statuses and exceptions: a call that fails passes on gRPC's code with the
// code's description, " Original message: " and the server's text (NOT_FOUND
// for an entity the server does not know, for instance); on TLS connections
// with credentials the call carries the "authentication" header.
//
// The server answers a call as a whole: when it refuses one id or list, the
// call fails and no list is returned (or, presumably, stored).
//
// Thread safety: built by one thread before ExecuteAsynchronously. While it
// executes, GetStatus, WaitForIt, Execute and Cancel may be called from other
// threads (and the object may be destroyed, which cancels it). The results
// are read after WaitForIt or Execute has returned.
class TARNWICK_EXPORT AclTransaction {
 public:
  explicit AclTransaction(std::shared_ptr<voskel::entity::v1::EntityTransactionService::Stub> stub);
  AclTransaction(const AclTransaction&) = delete;
  AclTransaction& operator=(const AclTransaction&) = delete;
  // Cancels a running execution and waits for it.
  ~AclTransaction();

  // Building. Each returns GO_ON when the request was added, otherwise
  // TRANSACTION_STATUS_ERROR (not buildable any more) or
  // TRANSACTION_TYPE_ERROR (retrievals and storages cannot be combined).
  // Ids are sent in the order they were added.
  StatusCode RetrieveAcl(const std::string& entity_id);
  // One retrieval per id of the range, all or none.
  template <class Iterator>
  StatusCode RetrieveAcls(Iterator first, Iterator last);
  // Stores the list as it is now: its message is copied at once, so later
  // changes to `acl` are not sent.
  StatusCode UpdateAcl(const acl::Acl& acl);

  TransactionStatus GetStatus() const;

  // The call must complete within `timeout`, else the execution ends with
  // DEADLINE_EXCEEDED (4) and a text naming the call and the timeout; 0
  // (the default): no deadline. A connection's ACL transactions start with
  // the timeout of its call settings; it is read when the execution starts.
  // Throws std::invalid_argument for a negative duration, changing nothing.
  // ACL calls are made once: the retry policy of the call settings does not
  // apply to them.
  void SetTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds GetTimeout() const;

  // Starts the call on a worker of the library's shared pool, like a
  // transaction. Returns EXECUTING when started, TRANSACTION_STATUS_ERROR
  // unless the status is GO_ON (nothing added yet, or already executed).
  StatusCode ExecuteAsynchronously();
  // Waits for the end of a started execution; returns the status.
  TransactionStatus WaitForIt() const;
  // Runs the execution on the calling thread, with the checks and codes of
  // ExecuteAsynchronously; returns the final status and throws the exception
  // matching an error code (as TransactionStatus::ThrowExceptionIfError
  // does).
  TransactionStatus Execute();
  // Ends a running execution early; its final status is CANCELLED. Returns
  // once the execution has finished. Safe from any thread but the
  // execution's own; a second call does nothing.
  void Cancel();

  // The retrieved lists in the order of the server's answer (one per id
  // requested); empty unless a retrieval ended with SUCCESS. The lists
  // belong to the transaction and may be changed in place (and then stored
  // with another AclTransaction), moved out or copied.
  const std::vector<acl::Acl>& GetAcls() const;
  std::vector<acl::Acl>& GetAcls();

 private:
  // Gives its ACL transactions the channel and the limit of answers.
  friend class connection::Connection;
  friend StatusCode RetrieveAclsOf(AclTransaction& transaction,
                                   const std::vector<std::string>& entity_ids);

  // The requests, the execution and the lists (defined in the library).
  std::unique_ptr<AclTransactionExecution> execution;
};

template <class Iterator>
StatusCode AclTransaction::RetrieveAcls(Iterator first, Iterator last) {
  std::vector<std::string> entity_ids;
  for (; first != last; ++first) {
    entity_ids.push_back(std::string(*first));
  }
  return RetrieveAclsOf(*this, entity_ids);
}

}  // namespace tarnwick::acl

namespace tarnwick::transaction {
// The name under which the exchange of access-control lists was known first.
using acl::AclTransaction;
}  // namespace tarnwick::transaction

#endif  // TARNWICK_ACL_TRANSACTION_H_
