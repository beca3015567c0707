// The built-in packages of vx4packages/ as the compiler's repository lookup
// sees them: each source parsed and checked on first use (with this same
// lookup for the packages it declares), its interface served by name.
#pragma once

#include "checker.h"
#include "parser.h"
#include "vx4c_test.h"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace vx4test {

class PackageRepo {
public:
    explicit PackageRepo(std::string dir) : dir_(std::move(dir)) {}

    // The interface of a built-in package, or null when it has no file or does
    // not check clean (its diagnostics are kept in problems()).
    vx4::PackagePtr find(const std::string &name) {
        auto it = done_.find(name);
        if (it != done_.end()) return it->second;
        // A package that declares itself through a cycle is refused, never looped on.
        if (!busy_.insert(name).second) return nullptr;
        vx4::PackagePtr result;
        std::u32string src;
        if (readSource(dir_ + "/" + name + ".vx4", src)) {
            vx4::ParseResult parsed = vx4::parseModule(src);
            vx4::CheckResult checked = vx4::check(parsed.module, finder());
            std::string errors = diagText(parsed.diagnostics) + diagText(checked.diagnostics);
            if (errors.empty())
                result = vx4::exportInterface(checked);
            else
                problems_ += name + ":\n" + errors;
        }
        busy_.erase(name);
        done_[name] = result;
        return result;
    }

    vx4::FindPackage finder() {
        return [this](const std::string &n) { return find(n); };
    }

    // Diagnostics of every package that failed to check, by package.
    const std::string &problems() const { return problems_; }

private:
    std::string dir_;
    std::map<std::string, vx4::PackagePtr> done_;
    std::set<std::string> busy_;
    std::string problems_;
};

// One repository for the whole test program: the sources do not change while it runs.
inline PackageRepo &builtinRepo() {
    static PackageRepo *repo = new PackageRepo(QZ_VX4_PACKAGES_DIR);
    return *repo;
}

}  // namespace vx4test
