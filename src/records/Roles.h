// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A Velk account's role; each includes what the one before may do.
enum class Role { Operator, Reviewer, Admin };

// What the program checks a role for.
enum class Permission {
    Measure,
    EditDetails,
    SignReviewed,
    Retire,
    SignApproved,
    ManageUsers,
    ManageMethods,
};

// The meaning of an electronic signature.
enum class SignMeaning { Reviewed, Approved };

bool RoleAllows(Role role, Permission permission);

// "operator", "reviewer", "admin" and back.
const char* RoleName(Role role);
std::optional<Role> ParseRole(std::string_view name);

// "reviewed", "approved" and back.
const char* MeaningName(SignMeaning meaning);
std::optional<SignMeaning> ParseMeaning(std::string_view name);
Permission SignPermission(SignMeaning meaning);
