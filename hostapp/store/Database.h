// The database under the configuration history store: statements with bound parameters, rows as
// texts, one write transaction at a time. Two back ends: an SQLite file and a PostgreSQL server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kvx::hostapp::store {

// A bound parameter: none (NULL), an integer or a text. Statements never hold values themselves.
using Param = std::variant<std::monostate, int64_t, std::string>;
// A row's columns as texts (std::nullopt for NULL).
using Row = std::vector<std::optional<std::string>>;

enum class Dialect { Sqlite, Postgres };

class Database {
public:
    virtual ~Database() = default;
    virtual Dialect dialect() const = 0;
    // One statement, its parameters written $1, $2, ... and bound to `params`; its rows.
    virtual std::vector<Row> Query(std::string_view sql, const std::vector<Param>& params = {}) = 0;
    // Statements without parameters, one after the other (the migrations).
    virtual void Script(std::string_view sql) = 0;
    // A write transaction: taken before the first read of it, so that writers take turns.
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() noexcept = 0;
    // Whether the connection may write (a read-only file, a read-only server answer false).
    virtual bool Writable() = 0;
    // The store as its user named it, without a password.
    virtual const std::string& name() const = 0;
    // The commits made through this connection.
    size_t commits() const { return commits_; }

protected:
    size_t commits_ = 0;
};

// An SQLite file; `create` makes it when it does not exist (else a missing file is an error).
std::unique_ptr<Database> OpenSqlite(const std::string& path, bool create);
// A PostgreSQL server by its libpq connection URI; the password comes from libpq ($PGPASSWORD,
// ~/.pgpass) and is never shown.
std::unique_ptr<Database> OpenPostgres(const std::string& uri);

// Rolls back a transaction still open when it goes out of scope (an error on the way).
class Transaction {
public:
    explicit Transaction(Database& db) : db_(db) { db_.Begin(); }
    ~Transaction() {
        if (!done_) db_.Rollback();
    }
    void Commit() {
        db_.Commit();
        done_ = true;
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    Database& db_;
    bool done_ = false;
};

}  // namespace kvx::hostapp::store
