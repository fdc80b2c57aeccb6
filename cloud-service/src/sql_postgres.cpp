// The PostgreSQL back end, through libpq: the database several nodes of one fleet share.
// Statements keep their "?N" parameters as PostgreSQL's "$N"; values travel separately, blobs
// in binary form, and every answer is read as text (bytea decoded from its hex form).
#include <libpq-fe.h>

#include <cstring>

#include "kolt/cfree.h"
#include "sql_connection.h"

namespace tevacloud {

namespace {

using PgConn = std::unique_ptr<PGconn, CFree<PQfinish>>;
using PgResult = std::unique_ptr<PGresult, CFree<PQclear>>;

// Type identifiers of the built-in types the parameters use.
constexpr Oid kInt8Oid = 20;
// Built-in PostgreSQL type Oids; giving them lets the server type each parameter without inferring
// it from the statement.
constexpr Oid kTextOid = 25;
constexpr Oid kByteaOid = 17;

// "?N" becomes "$N"; a "?" inside a quoted literal is left alone.
std::string PostgresText(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    bool quoted = false;
    // Every apostrophe flips the quoted state, so a doubled '' inside a literal flips twice and
    // leaves it unchanged; only the "?" itself is replaced, so "a=?12" becomes "a=$12".
    for (char c : sql) {
        if (c == '\'') quoted = !quoted;
        out += (c == '?' && !quoted) ? '$' : c;
    }
    return out;
}

// PQunescapeBytea returns a new buffer that has to be released with PQfreemem; a null result reads
// as empty bytes.
std::string Unescaped(const char* hexText) {
    size_t length = 0;
    unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(hexText), &length);
    if (!bytes) return {};
    std::string out(reinterpret_cast<const char*>(bytes), length);
    PQfreemem(bytes);
    return out;
}

class CPostgresConnection : public CSqlConnection {
public:
    explicit CPostgresConnection(PgConn conn) : m_conn(std::move(conn)) {}

    SqlDialect Dialect() const override { return SqlDialect::Postgres; }

    bool Exec(std::string_view sql) override {
        // Runs before every statement, so a connection dropped since the previous one is reset
        // here rather than failing the statement.
        Reconnect();
        std::string text(sql);
        PgResult result(PQexec(m_conn.get(), text.c_str()));
        // A null result from PQexec counts as a fatal error; a result with rows is accepted as
        // success too.
        ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }

    SqlResult Run(std::string_view sql, const std::vector<SqlValue>& params) override {
        Reconnect();
        std::vector<Oid> types;
        // texts is sized once and never grows, so the pointers kept in values stay valid until
        // PQexecParams has run.
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (size_t i = 0; i < params.size(); ++i) {
            const SqlValue& p = params[i];
            if (const int64_t* number = std::get_if<int64_t>(&p)) {
                texts[i] = std::to_string(*number);
                types.push_back(kInt8Oid);
            } else if (const std::string* text = std::get_if<std::string>(&p)) {
                texts[i] = *text;
                types.push_back(kTextOid);
            } else if (const SqlBlob* blob = std::get_if<SqlBlob>(&p)) {
                texts[i] = blob->bytes;
                types.push_back(kByteaOid);
            } else {
                // Oid 0 leaves the type of a null parameter to the server's inference; its value
                // pointer below is null.
                types.push_back(0);
            }
            bool isNull = std::holds_alternative<std::nullptr_t>(p);
            values.push_back(isNull ? nullptr : texts[i].data());
            lengths.push_back(static_cast<int>(texts[i].size()));
            // Blobs go in binary format (1), so their bytes need no escaping and their length
            // comes from lengths; text-format values end at their terminator and libpq ignores
            // their length.
            formats.push_back(std::holds_alternative<SqlBlob>(p) ? 1 : 0);
        }
        std::string text = PostgresText(sql);
        // The final 0 asks for every result column as text, which is why bytea cells arrive
        // hex-escaped and ReadResult decodes them.
        PgResult answer(PQexecParams(m_conn.get(), text.c_str(), static_cast<int>(params.size()), types.data(),
                                     values.data(), lengths.data(), formats.data(), 0));
        return ReadResult(answer.get());
    }

    std::string LastError() const override { return PQerrorMessage(m_conn.get()); }

private:
    // A connection lost between statements (the server restarted) is opened again.
    void Reconnect() {
        if (PQstatus(m_conn.get()) == CONNECTION_BAD) PQreset(m_conn.get());
    }

    // A failed or missing result comes back with ok false and no rows; otherwise each cell is
    // null, the decoded bytes of a bytea column, or its text.
    static SqlResult ReadResult(PGresult* answer) {
        SqlResult result;
        ExecStatusType status = answer ? PQresultStatus(answer) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return result;
        int rows = PQntuples(answer), columns = PQnfields(answer);
        for (int r = 0; r < rows; ++r) {
            std::vector<std::optional<std::string>> row;
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(answer, r, c)) {
                    row.emplace_back(std::nullopt);
                } else if (PQftype(answer, c) == kByteaOid) {
                    row.emplace_back(Unescaped(PQgetvalue(answer, r, c)));
                } else {
                    // The length comes from PQgetlength, so the cell is copied whole rather than
                    // cut at its first zero byte.
                    row.emplace_back(std::string(PQgetvalue(answer, r, c), PQgetlength(answer, r, c)));
                }
            }
            result.rows.push_back(std::move(row));
        }
        result.ok = true;
        return result;
    }

    PgConn m_conn;
};

}  // namespace

// A null PGconn gets a fixed message; libpq's own messages end with newlines, which are stripped
// so the error reads as one line.
std::unique_ptr<CSqlConnection> OpenPostgresConnection(const std::string& uri, std::string& error) {
    PgConn conn(PQconnectdb(uri.c_str()));
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
        error = conn ? PQerrorMessage(conn.get()) : "cannot connect to the database";
        while (!error.empty() && error.back() == '\n') error.pop_back();
        return nullptr;
    }
    auto connection = std::make_unique<CPostgresConnection>(std::move(conn));
    // Notices (a table that exists already) would go to standard error otherwise.
    connection->Exec("SET client_min_messages = warning");
    return connection;
}

}  // namespace tevacloud
