\name{load_quenmark_module}
\alias{load_quenmark_module}
\title{Load the Quenmark module into JAGS}
\description{
Makes the model-language names of this package (\code{dqm_invgamma},
\code{dqm_gate}, \code{dqm_block}, \dots) and its samplers available to models
compiled afterwards with \code{rjags::jags.model()}. The module lives in the
package's own shared library, which R has already loaded, so rjags only asks
JAGS to activate it. It then puts the module's finite sampler right before
JAGS's own \code{base::Finite} sampler, the only place where the finite
readout (\code{\link{finite_readout}}) works. Calling the function again
changes nothing; after \code{rjags::unload.module("Quenmark")} it loads the
module again.
}
\usage{
load_quenmark_module(quiet = TRUE)
}
\arguments{
\item{quiet}{passed to \code{rjags::load.module()}.}
}
\value{\code{TRUE}, invisibly.}
\examples{
\dontrun{
library(rjags)
load_quenmark_module()
"Quenmark" \%in\% list.modules()
}
}
