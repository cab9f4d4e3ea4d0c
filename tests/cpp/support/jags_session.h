#ifndef QUENMARK_TEST_JAGS_SESSION_H_
#define QUENMARK_TEST_JAGS_SESSION_H_

// A model compiled by JAGS's own console, with the stock modules and the
// Quenmark module loaded, so that tests work on real graphs.

#include <Console.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace jags {
class Node;
class StochasticNode;
class BUGSModel;
}  // namespace jags

namespace quenmark_test {

/** Values of one data variable; an empty dim means a scalar. */
struct DataValue {
    std::vector<double> values;
    std::vector<unsigned int> dim;
};

using DataTable = std::map<std::string, DataValue>;

/** Loads basemod, bugs and Quenmark into JAGS once per process. */
void load_modules();

class JagsSession {
public:
    JagsSession(std::string const &model_text, DataTable const &data, unsigned int nchain = 1);

    /** True when the model compiled; messages() tells why it did not. */
    bool compiled() const { return compiled_; }
    std::string messages() const { return out_.str() + err_.str(); }

    bool initialize();
    bool update(unsigned int iterations);

    /** The node of a scalar variable, or of element `index` (1-based) of a vector. */
    jags::Node *node(std::string const &name, int index = 0);
    jags::StochasticNode *stochastic(std::string const &name, int index = 0);

    jags::Console &console() { return *console_; }
    jags::BUGSModel &model();

private:
    std::ostringstream out_;
    std::ostringstream err_;
    std::unique_ptr<jags::Console> console_;
    bool compiled_ = false;
};

}  // namespace quenmark_test

#endif
