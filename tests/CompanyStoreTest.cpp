#include <memory>
#include <stdexcept>
#include <string>

#include "CompanyFile.h"
#include "Host/CompanyLocation.h"
#include "Records/Names.h"
#include "Records/Transactions.h"
#include "HostFixture.h"
#include "Sql.h"

using testsupport::HostFixture;

TEST(CompanyLocationTest, ShownLocationsNeverCarryThePassword) {
    struct Case {
        const char* location;
        const char* shown;
    };
    const Case cases[] = {
        {"/srv/acme.db", "/srv/acme.db"},
        {"postgresql://ann:s3cret@db.example:5432/acme", "postgresql://ann@db.example:5432/acme"},
        // Typed without percent-encoding: everything up to the last @ goes.
        {"postgres://ann:p/a@ss@db/acme", "postgres://ann@db/acme"},
        {"postgresql:///acme?host=/tmp/s&password=s3cret&user=ann", "postgresql:///acme?host=/tmp/s&user=ann"},
        {"postgresql://ann@db/acme?password=s3cret", "postgresql://ann@db/acme"},
        {"postgresql://db/acme?sslmode=require", "postgresql://db/acme?sslmode=require"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Host::DisplayLocation(c.location), c.shown) << c.location;
        EXPECT_EQ(Host::LogPathOf(c.location).find("s3cret"), std::string::npos) << c.location;
    }
    EXPECT_EQ(Host::LogPathOf("/srv/acme.db"), "/srv/acme.db.log");
    EXPECT_EQ(Host::DatabaseNameOf("postgresql://ann:s3cret@db.example:5432/acme?sslmode=require"), "acme");
    EXPECT_EQ(Host::DatabaseNameOf("postgresql:///acme?host=/tmp/s"), "acme");
    EXPECT_EQ(Host::DatabaseNameOf("postgresql://db?host=/tmp/s&dbname=acme&user=ann"), "acme");
    EXPECT_EQ(Host::DatabaseNameOf("postgresql://db:5432"), "");
    EXPECT_EQ(Host::LogPathOf("postgresql://ann:s3cret@db.example:5432/acme"), "company-ann-db.example-5432-acme.log");
}

namespace {
// Every row of a table, in a fixed order, as text.
std::string Dump(Host::Connection* db, const std::string& table) {
    std::string text;
    Host::Stmt rows(db, ("SELECT * FROM " + table + " ORDER BY 1, 2").c_str());
    while (rows.Step()) {
        for (int c = 0; c < rows.ColumnCount(); ++c) text += (rows.IsNull(c) ? "NULL" : rows.Text(c)) + "|";
        text += "\n";
    }
    return text;
}

std::string DumpAll(Host::Connection* db) {
    std::string text;
    for (const auto& table : Host::CompanyFile::Tables()) text += table.name + ":\n" + Dump(db, table.name);
    return text;
}

void Put(Host::Connection* db, const char* sql) { Host::Stmt(db, sql).Run(); }
} // namespace

class CompanyCopyTest : public HostFixture {
protected:
    void Fill() {
        Host::Connection* db = Ctx().File()->Db();
        Put(db, "INSERT INTO customers(name, email) VALUES('Ann', 'ann@example.test')");
        Put(db, "INSERT INTO customers(name, parent_id) VALUES('Job', 1)");
        Put(db, "INSERT INTO customers(name) VALUES('Gone')");
        // The id of a deleted row is never handed out again, in a copy either.
        Put(db, "DELETE FROM customers WHERE name = 'Gone'");
        Put(db, "INSERT INTO invoices(customer_id, txn_date, due_date, amount, paid_date, mod_time) "
                "VALUES(2, 20000, 20030, 12345, NULL, 1)");
        Put(db, "INSERT INTO entity_groups(name) VALUES('Key accounts')");
        Put(db, "INSERT INTO entity_group_rules(group_id, attribute, value) VALUES(1, 1, '2')");
        Put(db, "INSERT INTO reminder_sets(name, is_active) VALUES('Standard', 1)");
        Put(db, "INSERT INTO reminder_history(txn_id, txn_view, rule_id, status) VALUES(1, 4, 1, 1)");
        Put(db, "INSERT INTO company_prefs(key, value) VALUES('companyName', 'Ann & Co ''quoted''')");
    }
    std::shared_ptr<Host::CompanyFile> NewCompany(const std::string& name) {
        return std::make_shared<Host::CompanyFile>(Dir() + "/" + name, true);
    }
};

TEST_F(CompanyCopyTest, CopyHoldsEveryRowTheKeyAndTheIdsAlreadyUsed) {
    Fill();
    Host::CompanyFile& source = *Ctx().File();
    auto copy = NewCompany("copy.db");
    Host::CopyCompany(source, *copy);
    EXPECT_EQ(DumpAll(copy->Db()), DumpAll(source.Db()));
    EXPECT_NE(Dump(copy->Db(), "company_key"), "");

    Host::Stmt added(copy->Db(), "INSERT INTO customers(name) VALUES('Next') RETURNING id");
    ASSERT_TRUE(added.Step());
    EXPECT_EQ(added.Int(0), 4);
}

TEST_F(CompanyCopyTest, CopyIsAllOrNothing) {
    Fill();
    Host::CompanyFile& source = *Ctx().File();
    struct Case {
        const char* what;
        bool fillFirst;       // the destination already holds a company
        const char* breakIt;  // run on the source with its checks off
    };
    // The copy goes into files, which check every reference.
    const bool onFile = source.Db()->Kind() == Host::Connection::Store::kSqlite;
    const Case cases[] = {
        {"into a company that holds records", true, nullptr},
        {"an invoice of no customer", false,
         onFile ? "PRAGMA foreign_keys=OFF; INSERT INTO invoices(customer_id, txn_date, due_date, mod_time) "
                  "VALUES(99, 1, 1, 1); PRAGMA foreign_keys=ON"
                : "ALTER TABLE invoices DROP CONSTRAINT invoices_customer_id_fkey; "
                  "INSERT INTO invoices(customer_id, txn_date, due_date, mod_time) VALUES(99, 1, 1, 1)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        if (c.breakIt) Host::Exec(source.Db(), c.breakIt);
        auto destination = NewCompany("dest" + std::to_string(++n) + ".db");
        if (c.fillFirst) Put(destination->Db(), "INSERT INTO customers(name) VALUES('Someone else')");
        const std::string before = DumpAll(destination->Db());
        EXPECT_THROW(Host::CopyCompany(source, *destination), std::runtime_error) << c.what;
        EXPECT_EQ(DumpAll(destination->Db()), before) << c.what;
        EXPECT_FALSE(destination->InTransaction()) << c.what;
    }
}

class CompanyIdsTest : public HostFixture {};

// Records added with a number of their own (imports keep their numbers) and
// without one, in either order: the store's next number is never one in use.
TEST_F(CompanyIdsTest, ANumberAskedForIsNeverHandedOutAgain) {
    struct Case {
        int requested;  // customer number asked for; 0: the next one
        int expected;
        unsigned long requestedInvoice;
        unsigned long expectedInvoice;
    };
    const Case cases[] = {{0, 1, 0, 1}, {40, 40, 4000, 4000}, {0, 41, 0, 4001}, {7, 7, 700, 700}, {0, 42, 0, 4002}};
    for (const Case& c : cases) {
        Host::CustomerData customer;
        customer.name = "Customer " + std::to_string(c.expected);
        customer.requestedRecNum = c.requested;
        int id = 0;
        ASSERT_TRUE(Host::AddCustomer(customer, id).Succeeded()) << customer.name;
        EXPECT_EQ(id, c.expected);

        Host::InvoiceData invoice;
        invoice.customer = id;
        invoice.txnDate = testsupport::Date(2026, 3, 1);
        invoice.dueDate = testsupport::Date(2026, 3, 31);
        invoice.requestedTransactionId = c.requestedInvoice;
        unsigned long txnId = 0;
        ASSERT_TRUE(Host::AddInvoice(invoice, txnId).Succeeded()) << customer.name;
        EXPECT_EQ(txnId, c.expectedInvoice);
    }
}
