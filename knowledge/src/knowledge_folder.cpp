#include "ovrane/knowledge/knowledge_folder.h"

namespace ovrane::knowledge {

const std::string& KnowledgeFolder::schemaSql() {
    // fts_ident keeps identifiers whole: dots, dashes, slashes, colons and
    // underscores are part of a token, as the identifier query terms expect.
    static const std::string* const sql = new std::string(R"(
create table meta(k text primary key, v text);
create table chunks(id integer primary key, domain text not null, kind text not null, version text not null default '',
                    key text not null, title text, text text, source text, idents text);
create virtual table fts_text using fts5(title, text, content='chunks', content_rowid='id');
create virtual table fts_ident using fts5(key, idents, content='chunks', content_rowid='id',
                                          tokenize="unicode61 tokenchars '_.-/:'");
create table entities(type text, name text, data text, domain text, version text);
create table relations(src text, dst text, rel text);
)");
    return *sql;
}

}  // namespace ovrane::knowledge
