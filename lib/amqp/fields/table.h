#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "amqp/fields/field.h"
#include "amqp/fields/field_proxy.h"

namespace AMQP {

// A field table: names (in byte-wise order) to owned typed values. Copies
// are deep. Letter "F" when nested in another container.
class Table : public Field
{
public:
    Table() = default;
    // Decodes a table; its entries are read inside its declared length only.
    explicit Table(InBuffer &buffer);
    Table(const Table &other);
    Table(Table &&other) noexcept = default;
    Table &operator=(const Table &other);
    Table &operator=(Table &&other) noexcept = default;
    ~Table() override = default;

    // Stores a copy of value under name; a name longer than 255 bytes is refused.
    Table &set(const std::string &name, const Field &value);
    bool contains(const std::string &name) const { return _fields.count(name) != 0; }
    // A missing name reads as an empty short string.
    const Field &get(const std::string &name) const;
    std::vector<std::string> keys() const;
    FieldProxy<Table, std::string> operator[](const char *name) { return {this, name}; }
    FieldProxy<Table, std::string> operator[](const std::string &name) { return {this, name}; }

    std::unique_ptr<Field> clone() const override { return std::make_unique<Table>(*this); }
    size_t size() const override;
    void fill(OutBuffer &buffer) const override;
    char typeID() const override { return 'F'; }
    void output(std::ostream &stream) const override;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclass-conversion"
    operator const Table &() const override { return *this; }
#pragma GCC diagnostic pop
    bool isTable() const override { return true; }

private:
    std::map<std::string, std::unique_ptr<Field>> _fields;
};

}
