// SPDX-License-Identifier: GPL-3.0-or-later
#include "Roles.h"

bool RoleAllows(Role role, Permission permission) {
    switch (permission) {
    case Permission::Measure:
    case Permission::EditDetails:
        return true;
    case Permission::SignReviewed:
    case Permission::Retire:
        return role == Role::Reviewer || role == Role::Admin;
    case Permission::SignApproved:
    case Permission::ManageUsers:
    case Permission::ManageMethods:
        return role == Role::Admin;
    }
    return false;
}

const char* RoleName(Role role) {
    switch (role) {
    case Role::Operator:
        return "operator";
    case Role::Reviewer:
        return "reviewer";
    case Role::Admin:
        return "admin";
    }
    return "operator";
}

std::optional<Role> ParseRole(std::string_view name) {
    for (Role role : {Role::Operator, Role::Reviewer, Role::Admin}) {
        if (name == RoleName(role)) {
            return role;
        }
    }
    return std::nullopt;
}

const char* MeaningName(SignMeaning meaning) {
    return meaning == SignMeaning::Approved ? "approved" : "reviewed";
}

std::optional<SignMeaning> ParseMeaning(std::string_view name) {
    if (name == "reviewed") {
        return SignMeaning::Reviewed;
    }
    if (name == "approved") {
        return SignMeaning::Approved;
    }
    return std::nullopt;
}

Permission SignPermission(SignMeaning meaning) {
    return meaning == SignMeaning::Approved ? Permission::SignApproved : Permission::SignReviewed;
}
