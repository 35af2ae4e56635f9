// The store's PostgreSQL back end, through libpq: the connection URI as libpq takes it, the
// password from libpq's own sources ($PGPASSWORD, ~/.pgpass), never shown.
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "hostapp/Errors.h"
#include "hostapp/store/Database.h"

namespace kvx::hostapp::store {

namespace {

// "postgresql://USER@HOST:PORT/DB" from what the URI says, its password left out.
std::string ShownName(const std::string& uri) {
    char* error = nullptr;
    // Reads the URI or key=value string as libpq does, without connecting; on failure libpq hands
    // back an error text that must be freed.
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (options == nullptr) {
        const std::string why = error != nullptr ? error : "cannot be read";
        PQfreemem(error);
        // Only the first line of libpq's message is kept.
        throw StoreError("the PostgreSQL connection URI " + std::string(why.substr(0, why.find('\n'))));
    }
    std::string user, host, port, db;
    // The option array ends at a null keyword; options the string does not set have a null value
    // and are skipped.
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (o->val == nullptr) continue;
        const std::string k = o->keyword;
        if (k == "user") user = o->val;
        if (k == "host") host = o->val;
        if (k == "port") port = o->val;
        if (k == "dbname") db = o->val;
    }
    PQconninfoFree(options);
    return "postgresql://" + (user.empty() ? "" : user + "@") + host + (port.empty() ? "" : ":" + port) + "/" + db;
}

using Result = std::unique_ptr<PGresult, void (*)(PGresult*)>;

class Postgres final : public Database {
public:
    explicit Postgres(const std::string& uri) : name_(ShownName(uri)) {
        // A server that does not answer is given up after 10 s unless the URI says otherwise.
        const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
        const char* values[] = {"10", "kvx-configuration-history", uri.c_str(), nullptr};
        // expand_dbname 1 makes libpq read the dbname value as the full URI; because it comes
        // last, the URI's own settings override the two defaults before it.
        conn_ = PQconnectdbParams(keys, values, 1);
        if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
            // A null connection means libpq could not allocate one, so there is no error text to
            // read.
            const std::string why = conn_ != nullptr ? Message() : "out of memory";
            PQfinish(conn_);
            conn_ = nullptr;
            throw StoreError(name_ + ": cannot connect: " + why);
        }
        // Server notices below warning level are no longer sent to this client.
        Check(Result(PQexec(conn_, "SET client_min_messages = warning"), PQclear));
    }
    ~Postgres() override { PQfinish(conn_); }

    Dialect dialect() const override { return Dialect::Postgres; }
    const std::string& name() const override { return name_; }

    std::vector<Row> Query(std::string_view sql, const std::vector<Param>& params) override {
        // Parameters become texts, and `texts` keeps them alive until PQexecParams has run.
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        for (size_t i = 0; i < params.size(); ++i) {
            // A monostate leaves its pointer null, which libpq sends as SQL NULL.
            if (const auto* n = std::get_if<int64_t>(&params[i]))
                texts[i] = std::to_string(*n);
            else if (const auto* t = std::get_if<std::string>(&params[i]))
                texts[i] = *t;
            else
                continue;
            values[i] = texts[i].c_str();
        }
        const std::string text(sql);
        // No parameter types are given, so the server infers them; the results come back in text
        // format (0).
        Result r(PQexecParams(conn_, text.c_str(), int(params.size()), nullptr, values.data(), nullptr, nullptr, 0),
                 PQclear);
        Check(r);
        std::vector<Row> rows;
        for (int i = 0, n = PQntuples(r.get()); i < n; ++i) {
            Row row;
            for (int c = 0, m = PQnfields(r.get()); c < m; ++c) {
                // A NULL column becomes nullopt; any other is copied with its length from
                // PQgetlength.
                if (PQgetisnull(r.get(), i, c) != 0)
                    row.emplace_back(std::nullopt);
                else
                    row.emplace_back(std::string(PQgetvalue(r.get(), i, c), size_t(PQgetlength(r.get(), i, c))));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void Script(std::string_view sql) override {
        const std::string text(sql);
        Check(Result(PQexec(conn_, text.c_str()), PQclear));
    }
    void Begin() override { Script("BEGIN"); }
    void Commit() override {
        Script("COMMIT");
        // Counted only after COMMIT succeeded, since Script throws on failure.
        ++commits_;
    }
    void Rollback() noexcept override {
        // Sends ROLLBACK only inside a transaction; its result and any error are discarded so that
        // nothing throws.
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE) PQclear(PQexec(conn_, "ROLLBACK"));
    }
    bool Writable() override {
        const auto rows = Query("SHOW transaction_read_only", {});
        // True only when the server answers "off"; no row or any other answer counts as read-only.
        return !rows.empty() && rows[0][0] == "off";
    }

private:
    std::string Message() const {
        // libpq messages end in newlines, which are trimmed so the message fits on one line of an
        // error.
        std::string m = PQerrorMessage(conn_);
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
        return m;
    }
    void Check(const Result& r) const {
        // A null result, which libpq gives when it is out of memory, counts as a fatal error.
        const ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) return;
        // A broken connection is reported as such, using the connection's message rather than the
        // result's.
        if (PQstatus(conn_) != CONNECTION_OK) throw StoreError(name_ + ": lost the connection: " + Message());
        std::string why = r ? PQresultErrorMessage(r.get()) : Message();
        while (!why.empty() && why.back() == '\n') why.pop_back();
        throw StoreError(name_ + ": " + why);
    }

    std::string name_;
    PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<Database> OpenPostgres(const std::string& uri) { return std::make_unique<Postgres>(uri); }

}  // namespace kvx::hostapp::store
