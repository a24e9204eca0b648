<?php
// Calls a fixture wiki's web API (api.php) in-process, as a named user or as
// a logged-out visitor from a given IP address, so history made this way is
// recorded exactly as a browser's request would record it: rights checks,
// log entries, actor rows for IP editors.  Used by make-real-fixtures.sh.
//
//   MW_INSTALL_PATH=/usr/share/mediawiki MW_CONFIG_FILE=.../LocalSettings.php \
//     php fixture-wiki-api.php --user Admin --params '{"action":"revisiondelete",...}'
//   ... --ip 198.51.100.23 --params '{"action":"edit",...}'
//
// Prints the API's result as JSON; an API error ends the run with status 1.

require_once getenv( 'MW_INSTALL_PATH' ) . '/maintenance/Maintenance.php';

use MediaWiki\MediaWikiServices;

class FixtureWikiApi extends Maintenance {
	public function __construct() {
		parent::__construct();
		$this->addDescription( 'Run one api.php request in-process' );
		$this->addOption( 'user', 'Registered user making the request', false, true );
		$this->addOption( 'ip', 'IP address of the request (a logged-out visitor without --user)', false, true );
		$this->addOption( 'params', 'API parameters as a JSON object (the token is added)', true, true );
	}

	public function execute() {
		$params = json_decode( $this->getOption( 'params' ), true );
		if ( !is_array( $params ) ) {
			$this->fatalError( 'params must be a JSON object' );
		}
		$ip = $this->getOption( 'ip', '127.0.0.1' );
		$main = RequestContext::getMain();
		if ( $this->hasOption( 'user' ) ) {
			$user = User::newFromName( $this->getOption( 'user' ) );
			if ( !$user || !$user->isRegistered() ) {
				$this->fatalError( 'no such user: ' . $this->getOption( 'user' ) );
			}
		} else {
			$user = MediaWikiServices::getInstance()->getUserFactory()->newAnonymous( $ip );
		}
		$main->setUser( $user );
		// The token must come from the same session the API request checks.
		$session = $main->getRequest()->getSession();
		$params['token'] = $user->isRegistered() ? $user->getEditToken( '', $main->getRequest() ) : '+\\';
		$params['format'] = 'json';

		$request = new FauxRequest( $params, true, $session );
		$request->setIP( $ip );
		$context = new DerivativeContext( $main );
		$context->setRequest( $request );
		$context->setUser( $user );
		$api = new ApiMain( $context, true );
		try {
			$api->execute();
		} catch ( ApiUsageException $e ) {
			$this->fatalError( 'API error: ' . $e->getMessage() );
		}
		$data = $api->getResult()->getResultData( null, [ 'Strip' => 'all' ] );
		$this->output( json_encode( $data, JSON_UNESCAPED_UNICODE ) . "\n" );
	}
}

$maintClass = FixtureWikiApi::class;
require_once RUN_MAINTENANCE_IF_MAIN;
