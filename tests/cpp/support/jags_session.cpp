/*
 * Runs BUGS model text through a JAGS console and hands tests the resulting graph. The constructor
 * loads the modules, parses the text and compiles it with the data. Initialising, updating and
 * node lookup then act on that same console, so they need a successful compile first.
 */
#include "support/jags_session.h"

#include <graph/StochasticNode.h>
#include <model/BUGSModel.h>
#include <model/NodeArray.h>
#include <model/SymTab.h>
#include <sarray/SArray.h>
#include <sarray/SimpleRange.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace quenmark_test {

void load_modules() {
    static std::once_flag once;
    // An exception leaves the flag unset, so the next session tries the loading again.
    std::call_once(once, [] {
        for (char const *name : {"basemod", "bugs"}) {
            std::string const path = std::string(JAGS_MODULE_DIR) + "/" + name + ".so";
            if (!dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
                throw std::runtime_error("cannot open " + path + ": " + dlerror());
            }
            jags::Console::loadModule(name);
        }
        // The Quenmark module is linked into the test binary itself.
        if (!jags::Console::loadModule("Quenmark")) {
            throw std::runtime_error("module Quenmark not found");
        }
    });
}

JagsSession::JagsSession(std::string const &model_text, DataTable const &data, unsigned int nchain)
    : console_(new jags::Console(out_, err_)) {
    load_modules();
    std::string text = model_text;
    // The stream reads directly from text's buffer, so this non-const copy must outlive the
    // fclose.
    std::FILE *file = fmemopen(&text[0], text.size(), "r");
    bool const parsed = console_->checkModel(file);
    std::fclose(file);
    // compiled_ stays false here, and the reason is left in the console's streams for messages().
    if (!parsed) return;

    std::map<std::string, jags::SArray> table;
    for (auto const &entry : data) {
        std::vector<unsigned int> dim = entry.second.dim;
        // With no dim given, three values become a vector of length 3 and one value a vector of
        // length 1.
        if (dim.empty()) dim.push_back(static_cast<unsigned int>(entry.second.values.size()));
        jags::SArray array(dim);
        array.setValue(entry.second.values);
        table.insert(std::make_pair(entry.first, array));
    }
    compiled_ = console_->compile(table, nchain, true);
}

bool JagsSession::initialize() { return console_->initialize(); }

bool JagsSession::update(unsigned int iterations) { return console_->update(iterations); }

jags::BUGSModel &JagsSession::model() {
    return *const_cast<jags::BUGSModel *>(console_->model());
}

jags::Node *JagsSession::node(std::string const &name, int index) {
    jags::NodeArray *array = model().symtab().getVariable(name);
    if (!array) throw std::runtime_error("no variable " + name);
    // Index 0 stands for the variable's whole range, since elements count from 1.
    if (index == 0) return array->getSubset(array->range(), model());
    return array->getSubset(jags::SimpleRange(std::vector<int>{index}), model());
}

jags::StochasticNode *JagsSession::stochastic(std::string const &name, int index) {
    // The cast turns a null node into null too, so both cases end in the exception below.
    jags::StochasticNode *s = dynamic_cast<jags::StochasticNode *>(node(name, index));
    if (!s) throw std::runtime_error(name + " is not a stochastic node");
    return s;
}

}  // namespace quenmark_test
