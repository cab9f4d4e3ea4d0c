\name{jags_threads}
\alias{jags_threads}
\title{Thread count of an OpenMP run time loaded in the process}
\description{
Reads, and optionally sets, the maximum thread count of an OpenMP run time
that a library in this process has already loaded. No library is loaded by
this call. JAGS 4.3 runs its chains and samplers serially, so the setting
matters only to libraries that open parallel regions.
}
\usage{
jags_threads(threads = NA_integer_, libraries = "libgomp.so.1")
}
\arguments{
\item{threads}{\code{NA} to query only, or a positive whole number to set.}
\item{libraries}{names of already-loaded libraries to search, in order.}
}
\value{The maximum thread count before the call, or \code{NA} when no
usable run time was found.}
