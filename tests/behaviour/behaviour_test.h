// What every behaviour test includes: the fixture of the platform it is built
// for (each platform's folder supplies platform_fixture.h) and the naming of
// table rows in test listings.
#ifndef VELMAR_TESTS_BEHAVIOUR_BEHAVIOUR_TEST_H
#define VELMAR_TESTS_BEHAVIOUR_BEHAVIOUR_TEST_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform_fixture.h"

namespace velmar_behaviour {

// Rows of a table name their test by their `name` field.
struct row_name {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return info.param.name;
    }
};

// The rows that apply where the test runs.
template <typename Row, typename Applies>
std::vector<Row> rows_where(std::vector<Row> rows, Applies applies) {
    std::erase_if(rows, [&applies](const Row& row) { return !applies(row); });
    return rows;
}

}  // namespace velmar_behaviour

#endif  // VELMAR_TESTS_BEHAVIOUR_BEHAVIOUR_TEST_H
