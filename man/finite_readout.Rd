\name{finite_readout}
\alias{finite_readout}
\title{Exact conditional probabilities of tagged discrete nodes}
\description{
JAGS samples a discrete node with finite support (\code{dcat}, \code{dbern})
by computing its full conditional distribution at every support value and
drawing from it. The module's finite sampler does the same and keeps that
distribution, so that it can be averaged over iterations: a
Rao-Blackwellised estimate of, for example, an inclusion probability, whose
Monte Carlo error is lower than that of the indicator's average and which
stays informative where the indicator is almost always 0.
}
\usage{
finite_readout(model, tags, n.iter, thin = 1)
}
\arguments{
\item{model}{a model compiled by \code{rjags::jags.model()}.}
\item{tags}{the digits of the tags to read, as numbers or strings (leading
  zeros count: \code{"01"} is \code{Quenmark_finite_01}); by default every
  \code{Quenmark_finite_<digits>} variable of the model.}
\item{n.iter}{number of iterations to run.}
\item{thin}{thinning interval: every \code{thin}-th iteration is recorded.}
}
\details{
A model marks a node \code{k} for read-out with a logical node named
\code{Quenmark_finite_} followed by digits:
\preformatted{
Quenmark_finite_1 <- qm_finite_tag(k)
Quenmark_finite_2 <- qm_finite_witness_tag(gamma[2], sigma)
}
The second form also records, beside every readout, the value of a
continuous stochastic node (the witness) at the start of that update. A tag
adds nothing to the model (its value is 0), and nothing may depend on it. All
tags of one target must name the same witness, or none; otherwise the target
is left to JAGS's own samplers.

The module must be loaded with \code{\link{load_quenmark_module}()} before
the model is compiled: that also puts the module's finite sampler right
before JAGS's own \code{base::Finite}, the only place where it works.
Readouts are recorded only after adaptation, which the call ends if needed.

Through rjags directly, the readout of tag \code{Quenmark_finite_<d>} is the
trace monitor \code{Quenmark_finite_readout_<d>}: each retained iteration
holds, per chain, the K probabilities, their K logarithms, the value drawn,
the lowest support value and, with a witness, the witness value; or the
single value -1 when no finite sampler of the module owns the target.
}
\value{
A list with one element per tag, named by the tag variable, each a list of
\item{probability}{array (iteration, chain, value) of the conditional
  probabilities of the target's support values, which name the third
  dimension;}
\item{log_probability}{the same on the log scale, exact also where the
  probability underflows;}
\item{drawn}{matrix (iteration, chain) of the values drawn;}
\item{witness}{matrix (iteration, chain) of the witness values, or
  \code{NULL} for a tag without a witness.}

An error names any tag whose target the module's finite sampler does not
own; the model has then been updated all the same.
}
\examples{
\donttest{
load_quenmark_module()
model <- rjags::jags.model(textConnection("
model {
  k ~ dcat(p)
  for (i in 1:5) { y[i] ~ dnorm(mu[k], 1) }
  Quenmark_finite_1 <- qm_finite_tag(k)
}"), data = list(p = c(0.5, 0.3, 0.2), mu = c(-1, 0, 2),
                 y = c(0.1, -0.4, 0.3, 1.2, -0.2)),
n.chains = 2, quiet = TRUE)
readout <- finite_readout(model, n.iter = 500)
# Rao-Blackwellised posterior probabilities of k = 1, 2, 3
apply(readout$Quenmark_finite_1$probability, 3, mean)
}
}
