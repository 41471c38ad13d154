// A walk through the tarnwick C++ interface.
//
// It takes the default connection from the client configuration file (set
// TARNWICK_CLIENT_CONFIGURATION to its path; scripts/demo.sh writes one),
// prints the server's version, inserts a record type with a property and
// records of it, queries them with FIND, COUNT and SELECT, uploads a file and
// downloads it again, updates a record and deletes it, and finally removes
// everything it inserted. Each transaction prints its status and the
// messages that the server attached to its entities.
//
// Usage: basic_usage [WORK_DIRECTORY]   (default: a new temporary directory)
// Exit status: 0 when every step succeeded, 1 otherwise.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tarnwick/connection.h"
#include "tarnwick/connection_manager.h"
#include "tarnwick/entity.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/result_table.h"
#include "tarnwick/transaction.h"
#include "tarnwick/utility.h"
#include "tarnwick/version_info.h"

namespace fs = std::filesystem;
using tarnwick::StatusCode;
using tarnwick::connection::ConnectionManager;
using tarnwick::entity::AtomicDataType;
using tarnwick::entity::Entity;
using tarnwick::entity::Importance;
using tarnwick::entity::Messages;
using tarnwick::entity::Parent;
using tarnwick::entity::Property;
using tarnwick::entity::Role;
using tarnwick::transaction::ResultTable;
using tarnwick::transaction::Transaction;

namespace {

void PrintMessages(const char* kind, const Entity& entity, const Messages& messages) {
  for (int i = 0; i < messages.size(); ++i) {
    const auto* message = messages.mutable_at(i);
    std::cout << "    " << kind << " (entity " << entity.GetId() << ", code "
              << static_cast<int>(message->GetCode()) << "): " << message->GetDescription() << "\n";
  }
}

// Executes the transaction, waits for its end, and prints its status and the
// server's messages about every entity of its result set. True on success.
bool Run(const std::string& step, Transaction& transaction) {
  std::cout << "\n" << step << "\n";
  // The calls run on a thread of the transaction's own; WaitForIt blocks
  // until the transaction has terminated. (Execute() does both and throws
  // on failure instead.)
  const StatusCode started = transaction.ExecuteAsynchronously();
  if (tarnwick::IsError(started)) {
    std::cout << "  refused: " << started << " " << tarnwick::get_status_description(started)
              << "\n";
    return false;
  }
  const auto status = transaction.WaitForIt();
  std::cout << "  status " << status.GetCode() << ": " << status.GetDescription() << "\n";
  for (const Entity& entity : transaction.GetResultSet()) {
    PrintMessages("error", entity, entity.GetErrors());
    PrintMessages("warning", entity, entity.GetWarnings());
    PrintMessages("info", entity, entity.GetInfos());
  }
  return status.GetCode() == StatusCode::SUCCESS;
}

// A cell of a select result as text (only the kinds this example stores).
std::string CellText(const tarnwick::entity::Value& value) {
  if (value.IsString()) return value.GetAsString();
  if (value.IsDouble()) {
    std::ostringstream text;
    text << value.GetAsDouble();
    return text.str();
  }
  if (value.IsInt64()) return std::to_string(value.GetAsInt64());
  return "";
}

// Prints a select result with left-aligned columns.
void PrintTable(const ResultTable& table) {
  std::vector<std::string> names;
  for (const auto& column : table.GetHeader()) names.push_back(column.GetName());
  std::vector<std::vector<std::string>> lines{names};
  for (const auto& row : table.GetRows()) {
    std::vector<std::string> cells;
    for (const auto& name : names) cells.push_back(CellText(row.GetValue(name)));
    lines.push_back(cells);
  }
  std::vector<std::size_t> widths(names.size());
  for (const auto& line : lines)
    for (std::size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], line[c].size());
  for (const auto& line : lines) {
    std::cout << "   ";
    for (std::size_t c = 0; c < line.size(); ++c)
      std::cout << " " << line[c] << std::string(widths[c] - line[c].size(), ' ');
    std::cout << "\n";
  }
}

int Walkthrough(const fs::path& work_directory) {
  // The connection manager builds the default connection of the client
  // configuration file on first use and keeps it for the whole process.
  const auto& connection = ConnectionManager::GetDefaultConnection();

  // Throws ConnectionError (14) or AuthenticationError (16) on failure.
  const auto& version = connection->RetrieveVersionInfo();
  std::cout << "Server version " << version.GetMajor() << "." << version.GetMinor() << "."
            << version.GetPatch() << " (build '" << version.GetBuild() << "')\n";

  // --- A property and a record type that has it, in one transaction. Each
  // entity is copied into the request by InsertEntity.
  Entity temperature;
  temperature.SetRole(Role::PROPERTY);
  temperature.SetName("temperature");
  temperature.SetUnit("K");
  temperature.SetDataType(AtomicDataType::DOUBLE, false);

  Entity experiment;
  experiment.SetRole(Role::RECORD_TYPE);
  experiment.SetName("Experiment");
  experiment.SetDescription("A measurement run");
  Property has_temperature;
  has_temperature.SetName("temperature");
  has_temperature.SetImportance(Importance::RECOMMENDED);
  experiment.AppendProperty(has_temperature);

  auto insert_types = connection->CreateTransaction();
  insert_types->InsertEntity(&temperature);
  insert_types->InsertEntity(&experiment);
  if (!Run("Insert the property 'temperature' and the record type 'Experiment'", *insert_types))
    return 1;
  // The result set holds one entity per insertion, in order, with the new id.
  const std::string temperature_id = insert_types->GetResultSet().at(0).GetId();
  const std::string experiment_id = insert_types->GetResultSet().at(1).GetId();
  std::cout << "  ids: temperature " << temperature_id << ", Experiment " << experiment_id << "\n";

  // --- Three records of the record type, each with a temperature.
  auto insert_records = connection->CreateTransaction();
  const double temperatures[] = {293.15, 295.5, 301.25};
  for (int i = 0; i < 3; ++i) {
    Entity record;
    record.SetRole(Role::RECORD);
    record.SetName("run-" + std::to_string(i + 1));
    Parent parent;
    parent.SetId(experiment_id);
    parent.SetName("Experiment");
    record.AppendParent(parent);
    Property value;
    value.SetId(temperature_id);
    value.SetName("temperature");
    value.SetValue(temperatures[i]);
    record.AppendProperty(value);
    insert_records->InsertEntity(&record);
  }
  if (!Run("Insert three records of 'Experiment'", *insert_records)) return 1;
  std::vector<std::string> record_ids;
  for (const Entity& record : insert_records->GetResultSet()) record_ids.push_back(record.GetId());

  // --- Queries: one per transaction. FIND fills the result set...
  auto find = connection->CreateTransaction();
  find->Query("FIND Experiment");
  if (!Run("FIND Experiment", *find)) return 1;
  for (const Entity& entity : find->GetResultSet())
    std::cout << "  found " << entity.GetName() << " (id " << entity.GetId() << ")\n";

  // ...COUNT gives a number...
  auto count = connection->CreateTransaction();
  count->Query("COUNT Experiment");
  if (!Run("COUNT Experiment", *count)) return 1;
  std::cout << "  count: " << count->GetCountResult() << "\n";

  // ...and SELECT a table, read by column name.
  auto select = connection->CreateTransaction();
  select->Query("SELECT name, temperature FROM Experiment");
  if (!Run("SELECT name, temperature FROM Experiment", *select)) return 1;
  PrintTable(select->GetResultTable());

  // --- A file entity: the content of the local file is uploaded with the
  // insertion, and downloaded again by a retrieval.
  const fs::path upload_path = work_directory / "upload.txt";
  const fs::path download_path = work_directory / "download.txt";
  {
    std::ofstream out(upload_path, std::ios::binary);
    for (int line = 1; line <= 500; ++line) out << "line " << line << " of the example file\n";
  }
  Entity file;
  file.SetRole(Role::FILE);
  file.SetName("example.txt");
  file.SetFilePath("/examples/cpp/example.txt");  // where the server keeps it
  if (file.SetLocalPath(upload_path) != StatusCode::SUCCESS) return 1;
  auto upload = connection->CreateTransaction();
  upload->InsertEntity(&file);
  if (!Run("Upload " + upload_path.string(), *upload)) return 1;
  const std::string file_id = upload->GetResultSet().at(0).GetId();

  auto download = connection->CreateTransaction();
  download->RetrieveAndDownloadFileById(file_id, download_path.string());
  if (!Run("Download file entity " + file_id + " to " + download_path.string(), *download))
    return 1;
  const std::string sent = tarnwick::utility::load_string_file(upload_path);
  const bool same = sent == tarnwick::utility::load_string_file(download_path);
  std::cout << "  " << sent.size() << " bytes, " << (same ? "identical" : "DIFFERENT") << "\n";
  if (!same) return 1;

  // --- Updating starts with the retrieval of the entity. The retrieved
  // entity belongs to the transaction's result set; changes to it go into
  // its wire message, which UpdateEntity copies.
  auto retrieve = connection->CreateTransaction();
  retrieve->RetrieveById(record_ids[0]);
  if (!Run("Retrieve record " + record_ids[0], *retrieve)) return 1;
  Entity* record = retrieve->GetResultSet().mutable_at(0);
  record->SetDescription("repeated with a calibrated sensor");
  record->GetProperties().mutable_at(0)->SetValue(294.0);
  auto update = connection->CreateTransaction();
  update->UpdateEntity(record);
  if (!Run("Update record " + record_ids[0], *update)) return 1;
  std::cout << "  new version " << update->GetResultSet().at(0).GetVersionId() << "\n";

  auto remove = connection->CreateTransaction();
  remove->DeleteById(record_ids[0]);
  if (!Run("Delete record " + record_ids[0], *remove)) return 1;

  // --- Leave the server as we found it.
  auto clean_up = connection->CreateTransaction();
  for (std::size_t i = 1; i < record_ids.size(); ++i) clean_up->DeleteById(record_ids[i]);
  for (const auto& id : {experiment_id, temperature_id, file_id}) clean_up->DeleteById(id);
  if (!Run("Delete everything else this example inserted", *clean_up)) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool own_directory = argc < 2;
  const fs::path work_directory =
      own_directory ? fs::temp_directory_path() /
                          ("tarnwick-example-cpp-" + std::to_string(std::random_device()()))
                    : fs::path(argv[1]);
  int result = 1;
  try {
    fs::create_directories(work_directory);
    result = Walkthrough(work_directory);
  } catch (const tarnwick::exceptions::Exception& error) {
    // Library exceptions carry the status code; the text says what failed.
    std::cout << "error " << error.GetCode() << ": " << error.what() << "\n";
  } catch (const std::exception& error) {
    std::cout << "error: " << error.what() << "\n";
  }
  if (own_directory) fs::remove_all(work_directory);
  std::cout << (result == 0 ? "\nAll steps succeeded.\n" : "\nA step failed.\n");
  return result;
}
