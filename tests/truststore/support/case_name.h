// Names table-driven GoogleTest cases after their row's `name` field.
#pragma once

#include <gtest/gtest.h>
#include <string>

namespace truststore::testing {

template <class Case> std::string CaseName(const ::testing::TestParamInfo<Case>& row) {
    return row.param.name;
}

} // namespace truststore::testing
