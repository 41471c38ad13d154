#ifndef TARNWICK_DATA_TYPE_H_
#define TARNWICK_DATA_TYPE_H_

#include <memory>
#include <string>

#include "tarnwick/atomic_data_type.h"
#include "tarnwick/export.h"
#include "tarnwick/protobuf_wrapper.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::entity {

class DataType;
class Entity;
class ListDataType;
class Property;

// A view of a wire DataType that is a reference or a list of references,
// read for the referenced name. Obtained from DataType::GetAsReference or
// ListDataType::GetReferenceDataType; owned by the object that handed it out.
class TARNWICK_EXPORT ReferenceDataType
    : public utility::ScalarProtoMessageWrapper<voskel::entity::v1::DataType> {
 public:
  ~ReferenceDataType() override = default;
  ReferenceDataType(const ReferenceDataType&) = delete;
  ReferenceDataType& operator=(const ReferenceDataType&) = delete;

  // The referenced name: of the list member if the viewed data type is a
  // list of references, of the reference if it is a reference, otherwise the
  // empty text.
  const std::string& GetName() const;

 protected:
  // A process-wide instance viewing an empty wire DataType; its name is the
  // empty text.
  static const ReferenceDataType& GetEmptyInstance();

 private:
  friend class DataType;
  friend class ListDataType;
  explicit ReferenceDataType(voskel::entity::v1::DataType* wrapped);
};

// A view of a wire DataType that is a list, read for its element type.
// Obtained from DataType::GetAsList; owned by the DataType that handed it out.
class TARNWICK_EXPORT ListDataType
    : public utility::ScalarProtoMessageWrapper<voskel::entity::v1::DataType> {
 public:
  ~ListDataType() override;
  ListDataType(const ListDataType&) = delete;
  ListDataType& operator=(const ListDataType&) = delete;

  bool IsListOfAtomic() const;
  bool IsListOfReference() const;
  // The element type; UNSPECIFIED unless the elements are atomic.
  AtomicDataType GetAtomicDataType() const;
  // The element reference (built on first use), or an empty reference whose
  // name is the empty text unless the elements are references.
  const ReferenceDataType& GetReferenceDataType() const;

 protected:
  // A process-wide instance viewing an empty wire DataType.
  static const ListDataType& GetEmptyInstance();

 private:
  friend class DataType;
  explicit ListDataType(voskel::entity::v1::DataType* wrapped);

  mutable std::unique_ptr<ReferenceDataType> reference_data_type;
};

// The data type of a property or of a property entity: atomic, a reference to
// the entity named, or a list of either. A view of a wire DataType; a data
// type that views nothing is undefined. The sub-views handed out by
// GetAsReference and GetAsList are built on first use and borrowed from this
// object: valid as long as it. Not thread-safe (queries fill caches).
class TARNWICK_EXPORT DataType
    : public utility::ScalarProtoMessageWrapper<voskel::entity::v1::DataType> {
 public:
  // Each of these creates a new wire DataType on an arena of its own: a
  // reference to `name`, or a list of such references when `list_type` is
  // true.
  DataType(const std::string& name, bool list_type);
  // An atomic type, or a list of it when `list_type` is true.
  DataType(AtomicDataType type, bool list_type);
  // Views `wrapped` in place, which must outlive the data type; null gives
  // the undefined data type.
  explicit DataType(voskel::entity::v1::DataType* wrapped);
  // Views the source's message; the source becomes undefined.
  DataType(DataType&& other) noexcept;
  // Makes this object view the source's message and the source undefined;
  // the cached sub-views of both are destroyed.
  DataType& operator=(DataType&& other) noexcept;
  DataType(const DataType&) = delete;
  DataType& operator=(const DataType&) = delete;
  ~DataType() override;

  bool IsUndefined() const;
  bool IsAtomic() const;
  bool IsReference() const;
  bool IsList() const;
  // The atomic type; UNSPECIFIED when this is not an atomic type.
  AtomicDataType GetAsAtomic() const;
  // The reference if this is a reference (not a list of references),
  // otherwise an empty reference whose name is the empty text.
  const ReferenceDataType& GetAsReference() const;
  // The list if this is a list, otherwise an empty list (no element type).
  const ListDataType& GetAsList() const;

 private:
  friend class Entity;
  friend class Property;

  mutable std::unique_ptr<ReferenceDataType> reference_data_type;
  mutable std::unique_ptr<ListDataType> list_data_type;
};

}  // namespace tarnwick::entity

#endif  // TARNWICK_DATA_TYPE_H_
