// The store's SQLite back end: one file, writers taking turns through its lock.
#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "hostapp/Errors.h"
#include "hostapp/store/Database.h"

namespace kvx::hostapp::store {

namespace {

// SQLite numbers its parameters ?1, ?2, ...: the statements' $1, $2, ... in its spelling (the
// statements are the program's own texts, without a dollar sign anywhere else).
std::string SqliteSpelling(std::string_view sql) {
    std::string s(sql);
    for (char& c : s)
        if (c == '$') c = '?';
    return s;
}

class Sqlite final : public Database {
public:
    // Checks the path before opening it: a missing path is refused unless `create` is set, and an
    // existing path that is not a regular file, such as a directory, is always refused.
    Sqlite(const std::string& path, bool create) : name_(path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            if (!create) throw StoreError(path + ": no such store");
        } else if (!S_ISREG(st.st_mode)) {
            throw StoreError(path + ": not a file");
        }
        // With NOMUTEX, SQLite does not guard this connection with its own mutex, so one Sqlite
        // object must not be used from two threads at once.
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
        const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            // If opening failed before a connection existed, db_ stays null and the message comes
            // from the result code instead. Closing a null handle does nothing.
            const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw StoreError(path + ": cannot open the store: " + why);
        }
        sqlite3_extended_result_codes(db_, 1);
        // Another writer holds the file for one snapshot at a time: wait for it, bounded.
        sqlite3_busy_timeout(db_, 10000);
        // SQLite enforces foreign keys only when this is on for each connection, so the schema's
        // REFERENCES clauses hold only because of this line.
        Script("PRAGMA foreign_keys = ON");
    }
    ~Sqlite() override { sqlite3_close(db_); }

    Dialect dialect() const override { return Dialect::Sqlite; }
    const std::string& name() const override { return name_; }

    // Prepares the statement, binds params[0] to ?1 and so on, then steps through all rows. Every
    // column is read as text, or nullopt for SQL NULL.
    std::vector<Row> Query(std::string_view sql, const std::vector<Param>& params) override {
        const std::string text = SqliteSpelling(sql);
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_, text.c_str(), int(text.size()), &raw, nullptr) != SQLITE_OK) Fail();
        // Finalizes the statement on every path, including the throw from Fail.
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
        for (size_t i = 0; i < params.size(); ++i) {
            const int at = int(i + 1);
            int rc = SQLITE_OK;
            if (const auto* n = std::get_if<int64_t>(&params[i]))
                rc = sqlite3_bind_int64(raw, at, *n);
            else if (const auto* t = std::get_if<std::string>(&params[i]))
                rc = sqlite3_bind_text(raw, at, t->data(), int(t->size()), SQLITE_TRANSIENT);
            else
                rc = sqlite3_bind_null(raw, at);
            if (rc != SQLITE_OK) Fail();
        }
        std::vector<Row> rows;
        for (;;) {
            const int rc = sqlite3_step(raw);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) Fail();
            Row row;
            for (int c = 0, n = sqlite3_column_count(raw); c < n; ++c) {
                // Integers come back as decimal text, which Store's Integer parses. The length is
                // taken from sqlite3_column_bytes after the text call, so the whole value is kept.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
                if (text == nullptr)
                    row.emplace_back(std::nullopt);
                else
                    row.emplace_back(std::string(text, size_t(sqlite3_column_bytes(raw, c))));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void Script(std::string_view sql) override {
        const std::string text(sql);
        // sqlite3_exec runs every statement in a text separated by semicolons, so a whole
        // migration script runs in one call.
        if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
    }

    // IMMEDIATE takes the write lock at the start, so a second writer waits here under the busy
    // timeout and does not fail partway through its transaction.
    void Begin() override { Script("BEGIN IMMEDIATE"); }
    void Commit() override {
        Script("COMMIT");
        // The count grows only after COMMIT succeeded, because Script throws first on failure.
        ++commits_;
    }
    void Rollback() noexcept override {
        // Rolls back only while a transaction is open (autocommit is 0), and ignores errors, so it
        // can run during unwinding.
        if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // sqlite3_db_readonly returns 1 for a read-only file and -1 for an unknown name, so only 0
    // counts as writable.
    bool Writable() override { return sqlite3_db_readonly(db_, "main") == 0; }

private:
    [[noreturn]] void Fail() const { throw StoreError(name_ + ": " + sqlite3_errmsg(db_)); }

    std::string name_;
    sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<Database> OpenSqlite(const std::string& path, bool create) {
    return std::make_unique<Sqlite>(path, create);
}

}  // namespace kvx::hostapp::store
